// What all backends share: contracts by name, and calls and transactions to them.
#include "backends.hpp"
#include "contract_function.hpp"
#include "failures.hpp"

namespace vorn::network {
namespace {

using Settings = std::optional<nb::dict>;

// Clears all that belongs to one chain, with new dictionaries for each backend. `start_block` and
// `transaction_count` are not touched, so both outlive a disconnect.
void forget_chain(const Backend& backend) {
    backend.attr("web3") = nb::none();
    backend.attr("_connection") = nb::none();
    for (const char* table : {"name2address", "address2name", "_contracts", "_built"})
        backend.attr(table) = nb::dict();
}

void init(const Backend& backend) {
    backend.attr("start_block") = nb::none();
    backend.attr("transaction_count") = 0;
    backend.attr("_disconnected") = false;
    forget_chain(backend);
}

void connect(const Backend& /*backend*/, const Sequence& /*date_range*/) {
    raise(PyExc_NotImplementedError, "Must be implemented by subclass.");
}

void disconnect(const Backend& backend) {
    // A backend that was never connected, or is closed already, is left as it is; `_disconnected`
    // becomes true only when a connection was really closed.
    if (backend.attr("_connection").is_none()) return;
    // Closing must come first, because `connection_of` reads the attribute that `forget_chain`
    // clears.
    connection_of(backend)->close();
    forget_chain(backend);
    backend.attr("_disconnected") = true;
}

void mine_block(const Backend& backend) { connection_of(backend)->mine_block(); }

void do_nothing(const Backend& /*backend*/) {}

// Keeps three tables in step: name to contract, name to address, and address to name. Two names
// may share an address, and the later one then answers for it. If A and then B are registered at X
// and A moves to Y, X must go on naming B, so the old entry is removed only if it still says A.
void register_contract(const Backend& backend, const nb::str& name, const Contract& contract) {
    const nb::object address = contract.address();
    // A name that moves must not go on naming its old address.
    if (backend.knows(name) && backend.find_name(backend.address_of(name)).equal(name))
        backend.attr("address2name").attr("pop")(backend.address_of(name));
    backend.attr("_contracts")[name] = contract;
    backend.attr("name2address")[name] = address;
    backend.attr("address2name")[address] = name;
}

// With a chain present, `connection_of` returns normally and the `KeyError` for the unknown name
// goes on to the caller.
Contract get_contract(const Backend& backend, const nb::str& name) {
    try {
        return backend.attr("_contracts")[name];
    } catch (const nb::python_error& error) {
        // Without a chain the backend knows no contract at all, and that is the news.
        if (error.matches(PyExc_KeyError)) connection_of(backend);
        throw;
    }
}

/// web3 takes many milliseconds to build a contract object, so each is built once.
Contract web3_contract(const Backend& backend, const nb::str& address, const nb::str& abi) {
    // Called only for its check, so that an unconnected backend is refused before the cache is
    // consulted.
    connection_of(backend);
    const auto built = expect<nb::dict>(backend.attr("_built"));
    // Lower case lets two spellings of one address share an object. The ABI is part of the key
    // because one address can be used through several, as with a proxy. `forget_chain` empties the
    // cache, so no object outlives its chain.
    const auto key = nb::make_tuple(address.attr("lower")(), abi);
    if (!built.contains(key)) {
        built[key] = backend.eth().attr("contract")("address"_a = to_python(to_address(address)),
                                                    "abi"_a = NetworkConfig::loaded().abi(abi));
    }
    return built[key];
}

// The first account is both sender and recipient. `token` must be a registered name whose contract
// has a `mint` that takes an address and an amount.
void mint_token(const Backend& backend, const nb::str& token, const nb::int_& amount) {
    const nb::object holder = backend.first_account();
    const auto contract = backend.contract(token);
    backend.transact(contract.function("mint"), make_list(holder, amount), sent_by(holder));
}

nb::object contract_call(const Backend& backend, nb::handle function, const Sequence& arguments,
                         const Settings& settings) {
    check_signals();
    const Invocation invocation(function, arguments);
    // The message starts with the zero address as sender; a "from" in the settings takes its place
    // in the next step.
    auto message = invocation.message({});
    if (settings) message = with_settings(std::move(message), *settings);
    // Only the call itself runs inside `translating_failures`; the result is decoded after it has
    // returned.
    return invocation.decode(
        translating_failures(function, [&] { return connection_of(backend)->call(message); }));
}

Receipt contract_transact(const Backend& backend, nb::handle function, const Sequence& arguments,
                          const Settings& given) {
    check_signals();
    const auto connection = connection_of(backend);
    const nb::dict settings = given.value_or(nb::dict());
    // A "from" of `None` counts as absent, just like a missing one. The connection is asked for
    // its default sender only then; otherwise the zero address merely fills the place until
    // `with_settings` puts the named sender there.
    const bool names_sender = !settings.get("from", nb::none()).is_none();
    const auto sender = names_sender ? chain::Address{} : connection->default_sender();
    auto message = with_settings(Invocation(function, arguments).message(sender), settings);

    auto receipt = translating_failures(
        function, [&] { return connection->transact(std::move(message), settings); });
    // Counted only after the transaction has returned, so one that raises does not change the
    // count.
    backend.count_transaction();
    return receipt;
}

// By the time `process_receipt` runs, the transaction has been carried out: an error raised there
// reaches the caller but undoes nothing. Its return value is ignored.
Receipt transact_with_postprocess(const Backend& backend, nb::handle function,
                                  const Sequence& arguments, nb::handle settings,
                                  const nb::callable& process_receipt) {
    auto receipt = backend.transact(function, arguments, settings);
    process_receipt(receipt);
    return receipt;
}

}  // namespace

// The caller gets shared ownership, so the connection stays alive for as long as the returned
// pointer does, even if the backend lets go of it meanwhile.
std::shared_ptr<Connection> connection_of(const Backend& backend) {
    const nb::object connection = backend.attr("_connection");
    if (connection.is_none()) backend.refuse_unconnected();
    return from_capsule<Connection>(connection);
}

// The counterpart of `disconnect`: it fills what `forget_chain` cleared and resets
// `_disconnected`, so a closed backend can be connected again. The contract tables are left alone,
// and names registered before this call remain.
void attach(const Backend& backend, std::shared_ptr<Connection> connection, nb::handle web3,
            nb::handle start_block) {
    backend.attr("_connection") = to_capsule(std::move(connection));
    backend.attr("_disconnected") = false;
    backend.attr("start_block") = start_block;
    backend.attr("web3") = web3;
}

// Binds the functions above as methods. `connect` raises until a subclass replaces it, while
// `save_state` and `load_state` do nothing unless overridden. The keyword names are part of the
// interface, and a caller that passes `call_params` or `transact_params` by name breaks if they
// change.
void add_base_backend(Module& module) {
    module
        .add_class(
            "BaseBackend",
            "A chain, and the contracts on it by name.\n\n"
            "A contract function is handed over uncalled, beside its arguments. Settings may "
            "hold \"from\" (any address), \"value\", \"gas\", and \"gasPrice\" or "
            "\"maxPriorityFeePerGas\"; a value of `None` counts as absent.")
        .def("__init__", init, "Make a backend that is not yet connected.")
        .def("connect", connect, "Set `web3`, and `start_block` from the first of the two dates.",
             "date_range"_a)
        .def("disconnect", disconnect, "Release the chain, if there is one.")
        .def("mine_block", mine_block, "Advance by one block.")
        .def("save_state", do_nothing, "Remember the chain as it is, where that is possible.")
        .def("load_state", do_nothing, "Return to the saved state, where that is possible.")
        .def("register_contract", register_contract, "Know a contract by `name` from now on.",
             "name"_a, "contract"_a)
        .def("get_contract", get_contract, "The contract registered under `name`.", "name"_a)
        .def("web3_contract", web3_contract, "The contract at `address`, with the ABI named `abi`.",
             "address"_a, "abi"_a)
        .def("deploy_live_contract", deploy_live_contract,
             "Deploy a contract of the data directory. With the method \"alternate\", arguments "
             "beyond those of its constructor are dropped.",
             "protocol"_a, "name"_a, "args"_a, "method"_a = nb::none())
        .def("mint_token", mint_token, "Give the node's first account a raw amount of a token.",
             "token"_a, "amount"_a)
        .def("contract_call", contract_call,
             "The decoded result of a function, which changes nothing. The default sender is the "
             "zero address.",
             "function"_a, "function_params"_a, "call_params"_a = nb::none())
        .def("contract_transact", contract_transact,
             "Execute a transaction and return its receipt. The default sender is the node's first "
             "account.",
             "function"_a, "function_params"_a, "transact_params"_a = nb::none())
        .def("contract_transact_with_postprocess", transact_with_postprocess,
             "Execute a transaction, then call `process_reciept` with its receipt.", "function"_a,
             "function_params"_a, "transact_params"_a.none(), "process_reciept"_a);
}

}  // namespace vorn::network

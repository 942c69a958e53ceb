// The JSON-RPC methods of a simulated chain. Only its present state exists.
#include <map>

#include "failures.hpp"
#include "records.hpp"
#include "simulation.hpp"
#include "values.hpp"

namespace vorn::network {
namespace {

using chain::Chain;
using chain::Message;

// The positional parameters of one request. Handlers can read an optional one without checking how
// many were sent.
class Request {
public:
    explicit Request(nb::handle parameters) : parameters_(parameters) {}

    /// None for a parameter that was left out.
    nb::object operator[](std::size_t index) const {
        return index < parameters_.size() ? nb::object(parameters_[index]) : nb::none();
    }

private:
    nb::tuple parameters_;
};

// Turns a block tag or number into a number. No tag means the latest block, and "pending" the open
// one, which is still being filled. The result is an `Int`, so a number beyond 64 bits is kept as
// it is.
Int block_number(const Chain& chain, nb::handle tag) {
    if (equals(tag, "pending")) return chain.open_block().number;
    if (equals(tag, "earliest")) return 0;
    const bool is_latest =
        tag.is_none() || equals(tag, "latest") || equals(tag, "safe") || equals(tag, "finalized");
    return is_latest ? Int(chain.latest_block_number()) : to_quantity(tag);
}

// Accepts the latest and the open block, by tag or by number. With 7 as the latest and 8 open,
// both pass and 5 raises, so that a caller is not given present values as if they were past ones.
void require_present(const Chain& chain, nb::handle tag) {
    const Int number = block_number(chain, tag);
    if (number != chain.latest_block_number() && number != chain.open_block().number)
        raise(PyExc_ValueError,
              "A simulated chain has no state but the present, not that of block ", number);
}

// The parameters are the address, then the block. The result is a reference, to be read while the
// caller still has its turn on the chain.
const chain::Account& account(Chain& chain, const Request& request) {
    require_present(chain, request[1]);
    return chain.state().account(to_address(request[0]));
}

nb::object get_storage_at(Chain& chain, const Request& request) {
    // The storage key sits between the address and the block here, so the block is the third
    // parameter.
    require_present(chain, request[2]);
    const auto key = chain::to_word(to_quantity(request[1]));
    return json::hex(chain.state().storage(to_address(request[0]), key));
}

nb::object get_block(Chain& chain, const Request& request) {
    const Int number = block_number(chain, request[0]);
    // Compared before the cast to 64 bits, where a number such as 2^64 + 5 would wrap to 5 and
    // find the wrong block. The open block is found by the tag "pending" but not by its number,
    // which gives none like that of a block yet to come.
    const bool exists = number < chain.open_block().number || equals(request[0], "pending");
    const auto* block = exists ? chain.find_block(std::uint64_t(number)) : nullptr;
    return block != nullptr ? json::block(*block, truth(request[1])) : nb::none();
}

// One lookup serves both the transaction and its receipt, with `describe` choosing the form. An
// unknown hash gives none, not an error.
template <auto describe>
nb::object get_transaction(Chain& chain, const Request& request) {
    const auto hash = to_abi_value(chain::abi::Type::parse("bytes32"), request[0]).word;
    const auto* transaction = chain.find_transaction(hash);
    return transaction != nullptr ? describe(*transaction) : nb::none();
}

nb::object accounts(Chain& /*chain*/, const Request& /*request*/) {
    nb::list addresses;
    for (const auto& address : Simulation::accounts()) addresses.append(to_python(address));
    return addresses;
}

// Agrees with the base fee of zero that `json::block` reports.
nb::object no_fee(Chain& /*chain*/, const Request& /*request*/) { return json::number(0); }

using Query = nb::object (*)(Chain&, const Request&);

// clang-format off
const std::map<std::string_view, Query> QUERIES = {
    {"web3_clientVersion", [](Chain&, const Request&) { return nb::cast("vorn"); }},
    {"net_version", [](Chain& c, const Request&) { return nb::cast(std::to_string(c.id())); }},
    {"eth_chainId", [](Chain& c, const Request&) { return json::number(c.id()); }},
    {"eth_accounts", accounts},
    {"eth_gasPrice", no_fee},
    {"eth_maxPriorityFeePerGas", no_fee},
    {"eth_blockNumber",
     [](Chain& c, const Request&) { return json::number(c.latest_block_number()); }},
    {"eth_getBalance",
     [](Chain& c, const Request& r) { return json::number(chain::to_int(account(c, r).balance)); }},
    {"eth_getTransactionCount",
     [](Chain& c, const Request& r) { return json::number(account(c, r).nonce); }},
    {"eth_getCode",
     [](Chain& c, const Request& r) { return json::hex(account(c, r).code->bytes); }},
    {"eth_getStorageAt", get_storage_at},
    {"eth_getBlockByNumber", get_block},
    {"eth_getTransactionByHash", get_transaction<json::transaction>},
    {"eth_getTransactionReceipt", get_transaction<json::receipt>},
};

using Execution = nb::object (*)(Chain&, const Message&);

// The methods that run a message. They are kept apart from the queries because `answer` must first
// build the message, cap its gas and arrange for failures to be translated. Sending returns the
// hash alone, with which the receipt can then be asked for.
const std::map<std::string_view, Execution> EXECUTIONS = {
    {"eth_call", [](Chain& c, const Message& m) { return json::hex(c.call(m)); }},
    {"eth_estimateGas", [](Chain& c, const Message& m) { return json::number(c.estimate_gas(m)); }},
    {"eth_sendTransaction",
     [](Chain& c, const Message& m) { return json::hex(c.transact(m).hash); }},
};
// clang-format on

constexpr const char* UNANSWERED = "A simulated chain does not answer ";

// A missing, null or empty `to` leaves the recipient unset, which makes the message create a
// contract. The call data may come as `input` or as `data`, and `input` wins if both are there.
Message to_message(const nb::dict& fields, const chain::Address& default_sender) {
    Message message{.from = default_sender};
    if (const auto to = fields.get("to", nb::none()); truth(to)) message.to = to_address(to);
    const auto data = fields.get("input", fields.get("data", nb::none()));
    if (!data.is_none()) message.data = to_bytes(data);
    return with_settings(std::move(message), fields);
}

/// The method's name. A text that is not UTF-8, as one with a lone surrogate, names no method.
std::string_view name_of(const nb::str& method) {
    std::string_view name;
    if (!nb::try_cast(method, name)) raise(PyExc_NotImplementedError, UNANSWERED, nb::repr(method));
    return name;
}

}  // namespace

// Looks the method up among the queries first, then among the executions, and raises
// `NotImplementedError` if neither has it. A query gets the chain directly, while an execution
// goes through `simulation.run` with its message.
nb::object answer(Simulation& simulation, const nb::str& method, nb::handle parameters,
                  std::optional<std::uint64_t> gas_cap) {
    const std::string_view name = name_of(method);
    const Request request(parameters);
    // The temporary `Turn` lives until the end of the return statement, so it is held for as long
    // as the query reads the chain.
    if (const auto query = QUERIES.find(name); query != QUERIES.end())
        return query->second(Simulation::Turn(simulation).chain(), request);

    const auto execution = EXECUTIONS.find(name);
    if (execution == EXECUTIONS.end()) raise(PyExc_NotImplementedError, UNANSWERED, method);
    // A call that names no sender comes from the zero address. An estimate or a transaction comes
    // from the default account instead.
    const auto sender = name == "eth_call" ? chain::Address{} : simulation.default_sender();
    Message message = to_message(expect<nb::dict>(request[0]), sender);
    // With a cap of 1000000, a limit of 3000000 becomes 1000000, one of 50000 stays, and a missing
    // one becomes the cap. Without a cap the message's own limit stands.
    if (gas_cap) message.gas = std::min(message.gas.value_or(*gas_cap), *gas_cap);
    // No contract function is known here, so a custom error is reported by its raw data, not by
    // name.
    return translating_failures(nb::none(), [&] {
        return simulation.run(message, [&](Chain& chain) {
            // A transaction usually has no second parameter, which reads as the latest block and
            // passes.
            require_present(chain, request[1]);
            return execution->second(chain, message);
        });
    });
}

}  // namespace vorn::network

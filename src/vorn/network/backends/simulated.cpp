// The local and the forked backend.
#include "backends.hpp"
#include "chain/tokens.hpp"
#include "failures.hpp"
#include "interop/block_date.hpp"
#include "interop/node.hpp"
#include "interop/shutdown.hpp"
#include "records.hpp"
#include "simulation.hpp"
#include "values.hpp"

namespace vorn::network {
namespace {

// Only the local chain goes by this id. A fork takes its id from the node.
constexpr std::uint64_t LOCAL_CHAIN_ID = 31337;
// The backend's own tables that go with the chain's state. `save_state` copies them and
// `load_state` puts them back, so a table missing here would still list contracts that the
// restored chain no longer has.
constexpr std::array REGISTRATIONS = {"_contracts", "name2address", "address2name"};

/// The real network after one of its blocks.
class NodeOrigin final : public chain::Origin {
public:
    // The tag is made once, so accounts and storage are read as of the same block, however far the
    // real network has moved on meanwhile.
    NodeOrigin(Node node, std::uint64_t block) : node_(std::move(node)), block_(Node::tag(block)) {}

    chain::Account account(const chain::Address& address) override {
        const nb::str name = to_python(address);
        const auto code =
            std::make_shared<chain::Code>(to_bytes(node_.data("eth_getCode", name, block_)));
        // Storage is claimed only for an address with code: an answer of "0x" gives no bytes, and
        // so no storage to read.
        return {
            .balance = word(node_.number("eth_getBalance", name, block_)),
            .nonce = std::uint64_t(to_int(node_.number("eth_getTransactionCount", name, block_))),
            .code = code,
            .has_origin_storage = !code->bytes.empty()};
    }

    // The answer is read as a number, so "0x1" and the same value padded to 64 digits give the
    // same word.
    chain::Word storage(const chain::Address& address, const chain::Word& key) override {
        return word(node_.number("eth_getStorageAt", to_python(address), json::hex(key), block_));
    }

    chain::Word block_hash(std::uint64_t number) override { return word(node_.block_hash(number)); }

private:
    static chain::Word word(nb::handle number) { return chain::to_word(to_quantity(number)); }

    Node node_;
    nb::object block_;
};

/// The real network's pace over the date range, or its usual one if the range is too short to tell.
chain::Clock clock_of(const Node& node, nb::handle date_range) {
    const auto [first, last] = block_span(date_range);
    const BlockTime start = node.block(nb::cast<std::uint64_t>(first));
    const BlockTime end = node.block(nb::cast<std::uint64_t>(last));
    // Both ways below start at the first date's block and its time; only the pace differs. It
    // stays a pair of seconds and blocks, since a division would lose paces such as four blocks in
    // a second.
    const auto clock = [&](std::uint64_t seconds, std::uint64_t blocks) {
        return chain::Clock{std::uint64_t(start.number), std::uint64_t(start.timestamp), seconds,
                            blocks};
    };
    // A range of 7200 blocks and 86400 seconds gives the pace (86400, 7200), one block every 12
    // seconds. If both dates fall on one block, both differences are zero and tell nothing.
    if (end.number > start.number && end.timestamp > start.timestamp)
        return clock(end.timestamp - start.timestamp, end.number - start.number);

    const nb::object name = NetworkConfig::loaded().chain();
    // Four blocks a second here; below, a block every 2 seconds for "polygon" and every 12 for any
    // other chain.
    if (equals(name, "arbitrum")) return clock(1, 4);
    return clock(equals(name, "polygon") ? 2 : 12, 1);
}

/// A port that the backend found for itself is not asked for again: another may have taken it.
nb::object asked_port(const Backend& backend) {
    const nb::object port = backend.attr("port");
    // Before the first connection the found port is none, so a given 8545 is asked for as it is. A
    // port that the user sets after one was found differs from it, and is asked for too.
    return port.equal(backend.attr("_found_port")) ? nb::none() : port;
}

void start(const Backend& backend, std::uint64_t chain_id, chain::Clock clock,
           std::unique_ptr<chain::Origin> origin) {
    // The earlier connection goes first, as its server may still hold the very port that is asked
    // for below.
    backend.disconnect();
    const nb::object asked = asked_port(backend);
    const nb::object server = imported("vorn.network._server", "Server")(asked);
    // Stored in either case, so `port` tells where the server is. The next line marks it as found,
    // so that the next connection does not insist on it.
    backend.attr("port") = server.attr("port");
    if (asked.is_none()) backend.attr("_found_port") = server.attr("port");

    const auto simulation =
        std::make_shared<Simulation>(chain_id, clock, std::move(origin), server);
    // web3 and the server call these from anywhere, as they would a function of the package.
    const auto responder = [&](std::optional<std::uint64_t> gas_cap) {
        // The function outlives this call, so it captures copies. Its share in the simulation
        // keeps the chain in being for as long as web3 or the server can call.
        return nb::cpp_function(
            [simulation, gas_cap](const nb::str& method, nb::handle parameters) {
                const shutdown::Visit visit;
                return answer(*simulation, method, parameters, gas_cap);
            });
    };
    // Requests from within the process run without a gas cap; those that come through the port get
    // `PORT_GAS_CAP`.
    const nb::object web3 = imported("vorn.network._web3", "in_process_web3")(responder({}));
    attach(backend, simulation, web3, nb::int_(clock.start_block));
    // Last, so that the backend is attached before the server begins to pass on requests.
    server.attr("start")(responder(PORT_GAS_CAP));
}

// Even the empty chain needs the node: its first block, time and pace are those of the real
// network. The null origin is what makes the simulation a local one.
void connect_local(const Backend& backend, const Sequence& date_range) {
    start(backend, LOCAL_CHAIN_ID, clock_of(Node::configured(), date_range), nullptr);
}

void connect_forked(const Backend& backend, const Sequence& date_range) {
    const Node node = Node::configured();
    const auto clock = clock_of(node, date_range);
    // The origin reads at the clock's own start block, so the copied state and the chain's first
    // block and time belong together.
    start(backend, std::uint64_t(to_int(node.number("eth_chainId"))), clock,
          std::make_unique<NodeOrigin>(node, clock.start_block));
}

// Runs `body` in a single turn, so no request from the port can come between its steps. `body`
// must not start another turn, by way of `call` for instance: a thread that holds the chain is
// refused a second one.
void with_chain(const Backend& backend, const auto& body) {
    const auto connection = connection_of(backend);
    const Simulation::Turn turn(dynamic_cast<Simulation&>(*connection));
    translating_failures(nb::none(), [&] { body(turn.chain()); });
}

void init(const Backend& backend, const std::optional<nb::int_>& port) {
    super("_SimulatedBackend", backend).attr("__init__")();
    backend.attr("port") = port;
    backend.attr("_found_port") = nb::none();
    backend.attr("_saved") = nb::none();
}

// The saved tables describe a chain that is now gone, so they go with it.
void disconnect(const Backend& backend) {
    super("_SimulatedBackend", backend).attr("disconnect")();
    backend.attr("_saved") = nb::none();
}

void save_state(const Backend& backend) {
    // If this raises, `_saved` still holds what it held before.
    with_chain(backend, [](chain::Chain& chain) { chain.save(); });
    nb::dict saved;
    // Copies, because later deployments change the tables themselves.
    for (const char* table : REGISTRATIONS) saved[table] = backend.attr(table).attr("copy")();
    saved["transaction_count"] = backend.attr("transaction_count");
    backend.attr("_saved") = saved;
}

void load_state(const Backend& backend) {
    // The chain goes first: if it cannot be restored, this raises before any table has changed,
    // and the tables still match the chain.
    with_chain(backend, [](chain::Chain& chain) { chain.restore(); });
    const nb::object saved = backend.attr("_saved");
    for (const char* table : REGISTRATIONS) restore(backend.attr(table), saved[table]);
    backend.attr("transaction_count") = saved["transaction_count"];
}

/// A pool orders its tokens by address, so a token anywhere else could turn its prices upside down.
Contract deploy_locally(const Backend& backend, const nb::str& protocol, const nb::str& name,
                        const Sequence& arguments, const std::optional<nb::str>& method) {
    const nb::object token =
        equals(protocol, "Tokens") ? find_deployment(protocol, name) : nb::none();
    // Other protocols, and tokens without a known deployment, go the usual way.
    if (token.is_none()) return deploy_live_contract(backend, protocol, name, arguments, method);

    const nb::object address = token["address"];
    // Whatever the token's name, the code is that of "ERC20"; only the address is the real one.
    // Building the data before the turn lets wrong arguments raise while the chain is untouched.
    const auto data = creation_data(backend, "ERC20"_s, arguments, nb::cast(method));
    with_chain(backend, [&](chain::Chain& chain) {
        chain.deploy_at(to_address(address), Simulation::accounts().front(), data);
    });
    return backend.contract_at(address, "ERC20");
}

void mint_on_fork(const Backend& backend, const nb::str& token, const nb::int_& amount) {
    const auto address = to_address(backend.address_of(token));
    with_chain(backend, [&](chain::Chain& chain) {
        // The amount is in the token's smallest unit: with 6 decimals, 1000000 is one token.
        // `to_quantity` refuses a negative amount, or one of 2**256 and more.
        chain::credit_token(chain, address, Simulation::accounts().front(), to_quantity(amount));
    });
}

}  // namespace

void add_simulated_backends(Module& module) {
    // This class must be added first, as the two below look it up by name for their base.
    module
        .add_class("_SimulatedBackend",
                   "A chain inside this process. It also answers JSON-RPC on 127.0.0.1 at `port`.",
                   global("BaseBackend"))
        .def("__init__", init, "Without a `port`, connecting finds a free one.",
             "port"_a = nb::none())
        .def("disconnect", disconnect, "Release the chain and the port, if there are any.")
        .def("save_state", save_state, "Remember the state, block, time and registrations.")
        .def("load_state", load_state, "Return to what `save_state` last remembered.");

    module.add_class("LocalBackend", "A chain that starts empty.", global("_SimulatedBackend"))
        .def("connect", connect_local, "Start an empty chain at the first date's block and time.",
             "date_range"_a)
        .def("deploy_live_contract", deploy_locally,
             "Deploy a contract. A token of the deployment table gets its real address.",
             "protocol"_a, "name"_a, "args"_a, "method"_a = nb::none());

    module
        .add_class("ForkedBackend", "A copy of the real network, read from `RPC_URL` as needed.",
                   global("_SimulatedBackend"))
        .def("connect", connect_forked,
             "Fork the state after the last block before the first date.", "date_range"_a)
        .def("mint_token", mint_on_fork, "Write a raw amount of a token to the first account.",
             "token"_a, "amount"_a);
}

}  // namespace vorn::network

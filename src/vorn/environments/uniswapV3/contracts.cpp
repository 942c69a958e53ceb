// Deploying the protocol on a local chain, or finding it on a real one.
#include "interop/logger.hpp"
#include "uniswap.hpp"

namespace vorn::uniswap {
namespace {

constexpr const char* DESCRIPTOR = "NonfungibleTokenPositionDescriptor";
// Turns a pool's fee into the percentage shown in the log: 3000 / 10000 is 0.3 percent.
constexpr double FEE_UNITS_PER_PERCENT = 10'000;

// These two contracts move an agent's tokens, the manager when liquidity is added and the router
// in a swap, which is why both need approval. The local and forked setups share the list so that
// agents are prepared alike on either.
nb::list contracts_to_approve() { return make_list(POSITION_MANAGER, SWAP_ROUTER); }

void deploy_token(const Backend& backend, nb::handle token) {
    const auto arguments = make_list(token, token, deployments().decimals(token));
    backend.register_contract(token, backend.deploy("Tokens", token, arguments));
    // Minting refers to the token by name, so it follows the registration.
    backend.attr("mint_token")(token, unlimited());
}

/// The constructor takes the addresses of the contracts named in `needs`.
Contract deploy(const Backend& backend, const char* name,
                std::initializer_list<const char*> needs) {
    nb::list addresses;
    // Each needed contract must already be registered, since its address is looked up by name. The
    // order of `needs` is the order of the constructor's arguments.
    for (const char* needed : needs) addresses.append(backend.address_of(needed));
    return backend.deploy("UniswapV3", name, addresses, "method"_a = "alternate");
}

/// A new factory knows three fee tiers. On the real networks, governance has added a fourth.
void enable_lowest_fee(const Backend& backend, const Contract& factory) {
    constexpr int FEE = 100;
    constexpr int TICK_SPACING = 1;
    // The factory accepts a new fee tier only from its owner, so the choice of sender matters. A
    // fee of 100 units is 0.01 percent.
    backend.transact(factory.function("enableFeeAmount"), make_list(FEE, TICK_SPACING),
                     sent_free_by(backend.first_account()));
}

void create_pool(const Backend& backend, const Contract& factory, const nb::object& pool) {
    const auto network = NetworkConfig::bound();
    // A pool on the local chain takes its tokens and fee from the bound network's table entry of
    // the same name.
    const nb::object entry = network.section(network.chain(), "UniswapV3")[pool];
    const nb::object fee = entry["fee"];
    const auto tokens = unpack<2>(entry["tokens"]);

    // Captures by value, because the function object may be kept and called after `create_pool`
    // has returned.
    const auto process_create_pool_tx = nb::cpp_function([=](const Receipt& receipt) {
        const nb::object created = factory.attr("events").attr("PoolCreated")();
        // A receipt doesn't carry the return value of `createPool`, so the new pool's address is
        // read from the event that the factory emits.
        const nb::object address = at(created.attr("process_receipt")(receipt), 0)["args"]["pool"];
        logger::info("Deployed ", tokens[0], "/", tokens[1], " ",
                     fee / nb::float_(FEE_UNITS_PER_PERCENT), " pool at address ", address);
        backend.register_contract(
            pool, backend.contract_at(address, deployments().abi("UniswapV3", pool)));
    });
    backend.transact_then_positionally(
        factory.function("createPool"),
        make_list(backend.address_of(tokens[0]), backend.address_of(tokens[1]), fee),
        sent_free_by(backend.first_account()), process_create_pool_tx);
}

nb::list setup_contracts_local(const UniV3Env& env) {
    const Backend backend = env.backend();
    nb::list tokens(env.obs().tokens());
    // The descriptor, factory, router and manager below all take the address of WETH, so it's
    // deployed even when no requested pool trades it.
    if (!contains(tokens, "WETH"_s)) tokens.append("WETH");
    for (const auto token : tokens) deploy_token(backend, token);

    // The order from here follows the dependencies: the router needs the factory, and the manager
    // needs both the factory and the descriptor.
    backend.register_contract(DESCRIPTOR, deploy(backend, DESCRIPTOR, {"WETH"}));
    backend.register_contract(FACTORY, deploy(backend, FACTORY, {"WETH"}));
    const Contract factory = backend.contract(FACTORY);
    // Comes before the pools, as the factory rejects `createPool` for a fee that isn't enabled.
    enable_lowest_fee(backend, factory);
    // Repeated pools are dropped, because the factory rejects a second pool with the same tokens
    // and fee.
    for (const auto pool : env.distinct_pools()) create_pool(backend, factory, nb::borrow(pool));
    backend.register_contract(SWAP_ROUTER, deploy(backend, SWAP_ROUTER, {FACTORY, "WETH"}));
    const auto manager = deploy(backend, POSITION_MANAGER, {FACTORY, "WETH", DESCRIPTOR});
    backend.register_contract_by_keyword(POSITION_MANAGER, manager);
    // The position manager is itself the NFT contract of the positions, so one deployment is
    // registered under both names.
    backend.register_contract_by_keyword(POSITION_NFT, manager);
    return contracts_to_approve();
}

// Also serves a live chain, as the reset sends every backend except the local one here.
nb::list setup_contracts_forked(const UniV3Env& env) {
    const Backend backend = env.backend();
    const auto table = deployments();
    for (const auto token : env.obs().tokens()) backend.register_deployed(table, "Tokens", token);
    // The table lists the position NFT among the tokens, apart from the manager, which is
    // registered with the protocol's contracts below.
    backend.register_deployed(table, "Tokens", POSITION_NFT);
    for (const auto pool : env.obs().pools()) backend.register_deployed(table, "UniswapV3", pool);
    for (const char* name : {POSITION_MANAGER, SWAP_ROUTER, FACTORY})
        backend.register_deployed(table, "UniswapV3", name);
    return contracts_to_approve();
}

}  // namespace

void add_contract_setup(Class& environment) {
    environment
        .def("setup_contracts_local", setup_contracts_local,
             "Deploy and register contracts on the local network.")
        .def("setup_contracts_forked", setup_contracts_forked,
             "Register contracts on the forked network.")
        .def("_contract_corrections", [](const UniV3Env&) {}, "The pools need no corrections.");
}

}  // namespace vorn::uniswap

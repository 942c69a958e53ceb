// Building the environment, and taking over the forked market's prices.
#include "aave.hpp"

namespace vorn::aave {
namespace {

void init(const AaveEnv& env, const nb::list& agents, const nb::tuple& date_range,
          nb::handle backend_type, const Number& port, const std::optional<nb::dict>& token_data,
          nb::handle market_impact) {
    // Tested before the base is initialised, so a wrong type fails before any other work. None is
    // let through by the binding and ends here too, with this message.
    if (!equals(backend_type, "forked"))
        raise(PyExc_ValueError, "Only forked backend is supported for AAVEv3 for now.");
    env.init_base("AAVEv3Env", date_range, agents, backend_type, port, nb::cast(token_data));
    // The observations are built on the backend, so the base has to be initialised first.
    env.observe_with(global("AAVEv3Obs")("backend"_a = env.backend()));

    const nb::object loader =
        global("AaveV3Loader")("env_name"_a = "AaveV3Env", "date_range"_a = date_range);
    // The whole date range is read now, and `_contract_corrections` later takes one block's prices
    // at a time from this dict.
    env.attr("_price_data") = loader.attr("_load_data")();

    if (!is_market_impact(market_impact, "AaveV3MarketModelType", "DEFAULT"))
        refuse_market_impact(market_impact, "AaveV3MarketModelType");
    env.attr("market_model") = global("AaveV3DefaultModel")("market_agent"_a = env.market_agent());
}

// Makes the contracts known to the backend by name, which `install_oracle` and the Pool's
// operations rely on. Those of the real market are registered from the deployment table, as are
// the tokens that the observations list.
void register_contracts(const AaveEnv& env) {
    const Backend backend = env.backend();
    const auto table = Deployments::bound_as("deploy_cfg");
    backend.register_deployed(table, "AaveV3", POOL);
    for (const auto token : env.obs().tokens()) backend.register_deployed(table, "Tokens", token);
    for (const char* name : {"PoolConfigurator", "WalletBalanceProvider", "AaveOracle",
                             "UiPoolDataProviderV3", "PoolAddressesProvider"})
        backend.register_deployed(table, "AaveV3", name);
    // These two are not part of the forked market, so they are deployed first, without constructor
    // arguments, and then registered under the same names.
    for (const char* name : {"FlashLoanReciever", SETTABLE_ORACLE})
        backend.register_contract(name, backend.deploy("AaveV3", name, nb::list()));
}

/// Seeds our oracle with the market's prices, then has the market use it.
void install_oracle(const Backend& backend) {
    const auto ours = backend.contract(SETTABLE_ORACLE);
    const auto original = backend.contract("AaveOracle");
    const auto pool = backend.contract(POOL);
    const auto provider = backend.contract("PoolAddressesProvider");

    // Each reserve gets a price, whether or not the records cover it. A token without recorded
    // prices thus keeps the one it had at the fork.
    for (const auto reserve :
         backend.call(pool.function("getReservesList"), nb::list(), nb::dict())) {
        const nb::object price =
            backend.call(original.function("getAssetPrice"), make_list(reserve), nb::dict());
        backend.transact_by_keyword(ours.function("setAssetPrice"), nb::make_tuple(reserve, price),
                                    nb::dict());
    }
    // The provider accepts a new oracle only from its owner, so the owner is looked up and the
    // transaction is sent in its name.
    const nb::object owner =
        backend.call_by_keyword(provider.function("owner"), nb::tuple(), nb::dict());
    // Comes last: had the market switched earlier, it would have asked an oracle that was still
    // missing prices.
    backend.transact_by_keyword(provider.function("setPriceOracle"), make_list(ours.address()),
                                sent_by(owner));
}

// The order matters, because installing the oracle looks up contracts that the first call
// registers. The result lists names, not addresses.
nb::list setup_contracts_forked(const AaveEnv& env) {
    register_contracts(env);
    install_oracle(env.backend());
    return make_list("PoolConfigurator", POOL, "WalletBalanceProvider", "AaveOracle",
                     SETTABLE_ORACLE);
}

// A fork brings its state and contracts with it, so one empty body serves both `initialize_state`
// and `setup_contracts_local`.
void not_needed_on_a_fork(const AaveEnv& /*env*/) {}

}  // namespace

void add_setup(Class& environment) {
    environment
        .def(
            "__init__", init,
            "Load the recorded prices of `date_range` for a simulation of `agents`.\n\n"
            "`backend_type` must be \"forked\" and `market_impact` \"default\". The fork also "
            "answers JSON-RPC at `port`, by default a free one. `token_data` maps token to date to "
            "price, for the agents' wealth.",
            "agents"_a, "date_range"_a, "backend_type"_a.none() = "forked", "port"_a = nb::none(),
            "token_data"_a = nb::none(), "market_impact"_a.none() = "default")
        .def("initialize_state", not_needed_on_a_fork, "Initialize.")
        .def("setup_contracts_forked", setup_contracts_forked, "Setup contracts for a forked env.")
        .def("setup_contracts_local", not_needed_on_a_fork,
             "Setup local version of the contracts.");
}

}  // namespace vorn::aave

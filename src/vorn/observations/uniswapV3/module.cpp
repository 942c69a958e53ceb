/*
 * Assembles the Python module for Uniswap V3 by importing the names that its functions look up,
 * registering the free functions, and then building one observation class from three groups of
 * methods.
 */
#include "uniswap.hpp"

VORN_MODULE(uniswapV3, module) {
    module.doc("The observation of Uniswap V3 pools, and the pool mathematics.");
    // The environments take every public name of this module, these among them.
    module.import_as("math", "math");
    module.import_from("decimal", {"Decimal"});
    module.import_from("functools", {"lru_cache"});
    module.import_from("typing", {"Dict", "List", "Tuple"});
    module.import_as("numpy", "np");
    module.import_from("web3", {"Web3"});
    module.import_as("vorn.money", "money");
    module.import_as("vorn.common.utils", "utils");
    module.import_as("vorn.config.deployments", "deploy_cfg");
    module.import_from("vorn.network.base_backend", {"BaseBackend"});
    module.import_from("vorn.network.constants", {"MAX_UINT128"});
    module.import_from("vorn.observations.base_observation", {"BaseObs"});

    // Methods of the class reach several of these functions through the module by name, for
    // example `_get_pool_tokens` and `sqrt_priceX96_to_price`, so a renamed one fails when such a
    // method is called.
    observations::add_pool_facts(module);
    observations::add_price_formulas(module);
    observations::add_liquidity_formulas(module);

    // The base class is fetched at this point, so its import has to come earlier.
    auto obs = module.add_class(
        "UniV3Obs", "The UniV3Obs contains observation logic for the agents and policies.",
        global("BaseObs"));
    observations::add_pool_state(obs);
    observations::add_positions(obs);
    observations::add_market_views(obs);
}

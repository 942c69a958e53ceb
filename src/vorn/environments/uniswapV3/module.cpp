/*
 * Assembles the Python module: it imports names into the module's namespace, derives `UniV3Env`
 * from `BaseEnvironment`, and has each part of the environment register its methods. The C++ code
 * looks many of these names up while running, as with `global("UniV3Loader")`, so a dropped import
 * may show only when the call that needs it runs.
 */
#include "uniswap.hpp"

VORN_MODULE(uniswapV3, module) {
    module.doc("The Uniswap V3 environment.");
    module.import_as("dateutil.parser", "dateparser");
    module.import_from("tqdm", {"tqdm"});
    module.import_from("web3.exceptions", {"ContractLogicError"});
    module.import_from("web3.types", {"TxReceipt"});
    module.import_as("vorn.common.logger", "logger");
    module.import_from("vorn.actions.quillet", {"BaseAction"});
    module.import_from("vorn.actions.uniswapV3",
                       {"UniV3Collect", "UniV3Quote", "UniV3SetFeeProtocol", "UniV3Trade"});
    module.import_from("vorn.agents", {"BaseAgent"});
    module.import_from("vorn.config", {"cfg"});
    module.import_from("vorn.dataloaders", {"UniV3Loader"});
    module.import_from("vorn.dataloaders.base_loader", {"BaseLoader"});
    module.import_from("vorn.environments.orvane", {"BaseEnvironment"});
    module.import_from("vorn.market_models", {"NoMarket"});
    module.import_from("vorn.market_models.uniswapV3", {"UniV3ReplayModel"});
    module.import_from("vorn.network.constants", {"MAX_UINT256", "ZERO_ADDRESS"});
    module.import_all("vorn.observations.uniswapV3");
    module.import_from("vorn.validations.lumbrel", {"validate_lumbrel"});

    // Needs `BaseEnvironment` from the imports above, since the base is looked up while the class
    // is being created.
    auto environment = module.add_class(
        "UniV3Env",
        "Uniswap V3 pools, in which agents act while recorded history replays around them.",
        global("BaseEnvironment"));

    // Registration also reads imported names: `add_quotes` takes `ZERO_ADDRESS` as a default
    // argument, so the imports cannot move below these calls.
    uniswap::add_construction(module, environment);
    uniswap::add_contract_setup(environment);
    uniswap::add_liquidity_maps(module);
    uniswap::add_initial_state(module, environment);

    uniswap::add_position_map(environment);
    uniswap::add_positions(environment);
    uniswap::add_replayed_burns(environment);
    uniswap::add_quotes(environment);
    uniswap::add_swaps(environment);
    uniswap::add_fees(environment);
    uniswap::add_dispatch(environment);
}

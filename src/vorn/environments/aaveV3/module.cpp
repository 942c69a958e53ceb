/*
 * Puts together the Python module of the Aave V3 environment. It first imports the names that the
 * other sources look up as module globals, then declares the enum of market models and the
 * environment class, and last hands the class to three functions that add its methods. The imports
 * must precede the class, whose base is itself fetched from the globals.
 */
#include "aave.hpp"

VORN_MODULE(aaveV3, module) {
    module.doc("Simulation environement for AAVEv3.");
    module.import_from("datetime", {"datetime"});
    module.import_from("enum", {"Enum"});
    module.import_from("typing", {"Literal", "Optional"});
    module.import_as("vorn.common.logger", "logger");
    // `carry_out` looks these classes up by name, so a kind of action tested there has to be
    // listed here.
    module.import_from("vorn.actions.aaveV3",
                       {"AAVEv3Borrow", "AAVEv3BorrowToHealthFactor", "AAVEv3FullLiquidation",
                        "AAVEv3Repay", "AAVEv3RepayAll", "AAVEv3RepayToHealthFactor",
                        "AAVEv3Supply", "AAVEv3Withdraw", "AAVEv3WithdrawAll"});
    module.import_from("vorn.actions.quillet", {"BaseAction"});
    module.import_from("vorn.agents", {"BaseAgent"});
    module.import_from("vorn.dataloaders", {"AaveV3Loader"});
    module.import_from("vorn.environments.orvane", {"BaseEnvironment"});
    module.import_from("vorn.market_models.aaveV3", {"AaveV3DefaultModel"});
    module.import_from("vorn.money.format", {"to_machine_format"});
    module.import_from("vorn.network.constants", {"MAX_UINT256"});
    // The constructor's `AAVEv3Obs` isn't imported by name, so it has to come from these wholesale
    // imports.
    module.import_all("vorn.observations.aaveV3");
    module.import_all("vorn.observations.uniswapV3");

    module.add_enum<const char*>("AaveV3MarketModelType", "The choices of `market_impact`.",
                                 {{"DEFAULT", "default"}});

    auto environment = module.add_class(
        "AAVEv3Env",
        "The AAVEv3Env environment models the AAVEv3Env system dynamics.\n\n"
        "Agents act on a fork of the real market, whose oracle follows the recorded prices.",
        global("BaseEnvironment"));
    aave::add_setup(environment);
    aave::add_pool_operations(environment);
    aave::add_blocks(environment);
}

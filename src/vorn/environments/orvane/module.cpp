/*
 * Assembles the Python module that holds the base environment class. It first binds the names that
 * the other sources fetch with `global`, such as the agents and backends, then creates the class
 * and passes it to three functions that add construction, reset and the block loop.
 */
#include "environment.hpp"

VORN_MODULE(orvane, module) {
    module.doc("The simulation loop that every protocol's environment inherits.");
    module.import_as("numpy", "np");
    module.import_as("vorn.common.logger", "logger");
    module.import_from("vorn.actions", {"BaseAction"});
    module.import_from("vorn.agents", {"BaseAgent", "MarketAgent"});
    module.import_from("vorn.market_models", {"BaseMarketModel"});
    module.import_from("vorn.network",
                       {"ForkedBackend", "LiveBackend", "LocalBackend", "block_date"});
    module.import_from("vorn.observations", {"BaseObs"});
    module.set("OFF_CHAIN_OBS", nb::tuple());

    auto environment = module.add_abstract_class(
        "BaseEnvironment",
        "A protocol, its agents and their chain.\n\n"
        "Call `reset`; then, for each block of `iter_block`, hand `step` the agents' actions "
        "joined "
        "with `market_actions`; and `disconnect` at the end. A protocol's environment supplies the "
        "five abstract operations, and sets `obs` and `market_model` in its constructor.");
    environments::add_construction(environment);
    environments::add_reset(environment);
    // This one needs the module too, because it also defines `_BlockWalk`, the generator class
    // behind `iter_block`.
    environments::add_loop(module, environment);
}

/*
 * Assembles the Python module of the base agent: imports first, then the class, filled in by four
 * steps.
 */
#include "agent.hpp"

VORN_MODULE(tamsel, module) {
    module.doc("The base class of all agents.");
    module.import_as("vorn.common.logger", "logger");
    module.import_as("vorn.money", "money");
    // The alias matters: `deployments()` finds this module under the name "parser", and
    // `constant()` likewise needs "constants" from the import below.
    module.import_as("vorn.config.deployments", "parser");
    module.import_from("vorn.network",
                       {"BaseBackend", "ForkedBackend", "LocalBackend", "constants"});
    module.import_from("vorn.observations", {"BaseObs"});

    auto agent = module.add_abstract_class(
        "BaseAgent",
        "An account on the chain, with its holdings. Subclass it and supply `reward`.\n\n"
        "An agent decides nothing: the script's policies make its actions.");
    agents::add_identity(agent);
    agents::add_holdings(agent);
    agents::add_funding(agent);
    agents::add_answers(agent);
}

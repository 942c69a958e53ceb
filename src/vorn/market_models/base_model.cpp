/*
 * Defines what a market model is, a constructor that stores the market agent and an abstract
 * `predict`, and one concrete model whose `predict` returns an empty list whatever it is given.
 */
#include "interop/environment.hpp"
#include "interop/module.hpp"

namespace vorn {
namespace {

void init(nb::handle model, const Agent& market_agent) {
    model.attr("market_agent") = market_agent;
}

nb::list no_actions(nb::handle /*model*/, const Observation& /*obs*/, const Sequence& /*actions*/) {
    return {};
}

}  // namespace
}  // namespace vorn

VORN_MODULE(base_model, module) {
    module.doc("The base class of all market models, and the market that does nothing.");
    module.add_abstract_class("BaseMarketModel", "Makes the market agent's actions.")
        .def("__init__", init, "Act through `market_agent`.", "market_agent"_a)
        .abstract("predict", "The market's actions in the observation's block, given the agents'.",
                  "obs"_a, "agents_actions"_a);

    // The base class is looked up by name, so it must already have been added above. `obs` may be
    // `None` here because it is never read.
    module
        .add_class("NoMarket", "A market in which only the agents act.", global("BaseMarketModel"))
        .def("predict", no_actions, "No actions.", "obs"_a.none(), "agents_actions"_a);
}

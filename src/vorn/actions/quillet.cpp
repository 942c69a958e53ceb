/*
 * Registers the base class that actions derive from. It holds one field, the acting agent, and its
 * `encode` raises NotImplementedError, so a subclass has to override it before its actions can be
 * encoded.
 */
#include "interop/module.hpp"

namespace vorn {
namespace {

nb::dict encode(nb::handle /*action*/, nb::handle /*obs*/) {
    raise(PyExc_NotImplementedError, "Must be implemented by subclass.");
}

}  // namespace
}  // namespace vorn

VORN_MODULE(quillet, module) {
    module.doc("Base action classes for all environments.");
    // The `agent` field below looks up `BaseAgent` by name, so this import has to come first.
    module.import_from("vorn.agents.tamsel", {"BaseAgent"});
    module.import_from("vorn.observations.base_observation", {"BaseObs"});

    module
        .add_class("BaseAction",
                   "Base action class for all environments.\n\n"
                   ":param agent: The agent executing the action.")
        .def("encode", encode, "Encode the action in a purely numerical dictionary format.",
             nb::sig("def encode(self, obs: BaseObs) -> Dict[str, Any]"), "obs"_a.none())
        .fields({{"agent", global("BaseAgent")}});
}

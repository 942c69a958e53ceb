// The initialiser of the package `vorn.config`.
#include "interop/module.hpp"

namespace vorn {
namespace {

/// Enough digits for every 256-bit amount.
constexpr int DECIMAL_PRECISION = 78;

}  // namespace
}  // namespace vorn

VORN_MODULE(config, module) {
    module.doc("The process-wide configuration, `cfg`, read once when this package loads.");
    imported("decimal", "getcontext")().attr("prec") = DECIMAL_PRECISION;

    module.import_from("vorn.config.config", {"Config", "load_cfg"});
    module.set("cfg", global("load_cfg")());
    imported("logging", "debug")(text("Loaded cfg=", global("cfg")));
}

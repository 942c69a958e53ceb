#include "interop/module.hpp"

namespace vorn {
namespace {

/// How long a load keeps trying a warehouse that cannot be reached or keeps failing.
constexpr int PATIENCE_SECONDS = 40;
/// How long a request to start a query, or to log in, waits for an answer.
constexpr int TIMEOUT_SECONDS = 20;

void init(nb::handle loader, const nb::str& env_name, const Sequence& date_range,
          const std::optional<nb::list>& pools, const std::optional<nb::list>& file_paths) {
    loader.attr("env_name") = env_name;
    loader.attr("date_range") = date_range;
    // A subclass may have stored its own form of these already.
    if (!nb::hasattr(loader, "pools")) loader.attr("pools") = pools;
    if (!nb::hasattr(loader, "file_paths")) loader.attr("file_paths") = file_paths;
}

}  // namespace
}  // namespace vorn

VORN_MODULE(base_loader, module) {
    module.doc("The base class of all loaders.");
    module
        .add_abstract_class("BaseLoader",
                            "Reads the recorded history of a date range.\n\n"
                            "A warehouse that cannot be reached, or keeps failing, is tried for "
                            "`PATIENCE` seconds, and a request to start a query or to log in "
                            "waits `TIMEOUT` seconds for an answer; a query that the warehouse "
                            "runs is waited for as long as it takes.")
        .set("PATIENCE", nb::int_(PATIENCE_SECONDS))
        .set("TIMEOUT", nb::int_(TIMEOUT_SECONDS))
        .def("__init__", init, "Nothing is read yet.", "env_name"_a, "date_range"_a,
             "pools"_a = nb::none(), "file_paths"_a = nb::none())
        .abstract("_load_data", "Read the history.");
}

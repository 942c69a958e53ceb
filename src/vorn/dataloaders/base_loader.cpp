#include "interop/module.hpp"

namespace vorn {
namespace {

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
    module.add_abstract_class("BaseLoader", "Reads the recorded history of a date range.")
        .def("__init__", init, "Nothing is read yet.", "env_name"_a, "date_range"_a,
             "pools"_a = nb::none(), "file_paths"_a = nb::none())
        .abstract("_load_data", "Read the history.");
}

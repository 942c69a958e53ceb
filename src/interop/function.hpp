#pragma once

#include "interop/python.hpp"

namespace vorn {

/// Wraps a nanobind function so that it passes for one written in Python: it binds as a method,
/// takes attributes (which `abstractmethod` needs), pickles by name and has a signature.
nb::object python_function(nb::handle compiled, nb::handle module_name,
                           const std::string& qualified_name, const char* doc);

}  // namespace vorn

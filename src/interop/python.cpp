/*
 * Small helpers over the C API that turn its error returns into C++ exceptions, and lookups of
 * imported names.
 */
#include "interop/python.hpp"

namespace vorn {

nb::object imported(const char* module, const char* name) {
    return nb::module_::import_(module).attr(name);
}

nb::object super(const char* class_name, nb::handle self) {
    // Python's `super()` without arguments needs a Python frame, so both arguments are given here.
    return nb::handle(&PySuper_Type)(global(class_name), self);
}

bool contains(nb::handle container, nb::handle item) {
    const int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

std::string_view utf8(nb::handle text) {
    Py_ssize_t size = 0;
    const char* const chars = PyUnicode_AsUTF8AndSize(expect<nb::str>(text).ptr(), &size);
    if (chars == nullptr) throw nb::python_error();
    // The view points into the string object's own cache and is valid only while that object
    // lives.
    return {chars, static_cast<std::size_t>(size)};
}

void raise(nb::handle exception) {
    PyErr_SetObject(exception.type().ptr(), exception.ptr());
    throw nb::python_error();
}

bool assertions_enabled() {
    static const bool enabled = !truth(imported("sys", "flags").attr("optimize"));
    return enabled;
}

}  // namespace vorn

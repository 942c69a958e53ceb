/*
 * Wraps a compiled callable in an object that Python treats like a plain function: it binds as a
 * method, pickles by name and carries a signature that `inspect` can read. `python_function`
 * creates the type on first use, fills in an instance and derives its signature from nanobind's
 * rendered text. Calls then go through the instance's vectorcall pointer to the compiled callable.
 */
#include "interop/function.hpp"

#include <structmember.h>

#include <vector>

#include "interop/shutdown.hpp"

namespace vorn {
namespace {

// `head` must come first, since Python addresses the object through it. The two pointers at the
// end are owned references, released by `destroy`.
struct Function {
    PyObject head;
    vectorcallfunc vectorcall;
    PyObject* attributes;
    PyObject* compiled;
};

Function& as_function(PyObject* self) { return *reinterpret_cast<Function*>(self); }

PyObject* call(PyObject* self, PyObject* const* arguments, std::size_t count, PyObject* keywords) {
    // Compiled functions can reach one another without end, and no Python frame would notice.
    if (Py_EnterRecursiveCall("") != 0) return nullptr;
    const shutdown::Visit visit;
    // `count` may carry the vectorcall offset flag, so it is passed on untouched.
    PyObject* result = PyObject_Vectorcall(as_function(self).compiled, arguments, count, keywords);
    Py_LeaveRecursiveCall();
    return result;
}

// Access through a class gives the function itself, access through an instance a bound method that
// puts the instance first.
PyObject* bind(PyObject* self, PyObject* instance, PyObject* /*owner*/) {
    const bool unbound = instance == nullptr || instance == Py_None;
    return unbound ? Py_NewRef(self) : PyMethod_New(self, instance);
}

// To pickle, a returned string is the name of a global, looked up again on loading. The function
// must therefore be reachable under its `__qualname__` in its module.
PyObject* reduce(PyObject* self, PyObject* /*unused*/) {
    return PyObject_GetAttrString(self, "__qualname__");
}

PyObject* print(PyObject* self) {
    const auto name = nb::steal(reduce(self, nullptr));
    return name.is_valid() ? PyUnicode_FromFormat("<function %S>", name.ptr()) : nullptr;
}

void destroy(PyObject* self) {
    // Read before the memory is freed. An instance of a heap type holds a reference to its type,
    // which is dropped last.
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(as_function(self).attributes);
    Py_XDECREF(as_function(self).compiled);
    type->tp_free(self);
    Py_DECREF(type);
}

nb::object make_function_type() {
    // Python takes these two special names as the places of the vectorcall pointer and the
    // attribute dictionary within an instance.
    static PyMemberDef members[] = {
        {"__vectorcalloffset__", T_PYSSIZET, offsetof(Function, vectorcall), READONLY, nullptr},
        {"__dictoffset__", T_PYSSIZET, offsetof(Function, attributes), READONLY, nullptr},
        {},
    };
    // The type's descriptors point into these tables, so they are static; the slots below are
    // needed only while the type is made.
    static PyGetSetDef properties[] = {
        {"__dict__", PyObject_GenericGetDict, nullptr, nullptr, nullptr}, {}};
    static PyMethodDef methods[] = {{"__reduce__", reduce, METH_NOARGS, nullptr}, {}};
    PyType_Slot slots[] = {
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(bind)},
        {Py_tp_repr, reinterpret_cast<void*>(print)},
        {Py_tp_dealloc, reinterpret_cast<void*>(destroy)},
        {Py_tp_members, members},
        {Py_tp_getset, properties},
        {Py_tp_methods, methods},
        {},
    };
    // The method descriptor flag lets the interpreter skip the bound method and pass the instance
    // as first argument, which is right only while `bind` does the same. Without instantiation
    // from Python, no instance can lack its compiled callable.
    constexpr auto FLAGS = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL |
                           Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
                           Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec spec{"vorn.function", sizeof(Function), 0, FLAGS, slots};
    const auto type = nb::steal(PyType_FromSpec(&spec));
    if (!type.is_valid()) throw nb::python_error();
    return type;
}

/// The parts of "a: int, b: dict[str, int]" between the commas that no bracket encloses.
std::vector<std::string_view> split_parameters(std::string_view list) {
    std::vector<std::string_view> parameters;
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        depth += int(list[i] == '[') - int(list[i] == ']');
        if (list[i] != ',' || depth != 0) continue;
        parameters.push_back(list.substr(start, i - start));
        // Skips the comma and the space after it: in "a: int, b: str" the comma is at 6 and the
        // next part starts at 8.
        start = i + 2;
    }
    if (start < list.size()) parameters.push_back(list.substr(start));
    return parameters;
}

/// Turns nanobind's "def f(a: int, b: str = \0) -> None" into an `inspect.Signature`.
nb::object signature_of(nb::handle compiled) {
    // Only the first overload is described.
    const auto [rendered, doc, defaults] = unpack<3>(at(compiled.attr("__nb_signature__"), 0));
    const auto line = nb::cast<std::string_view>(rendered);
    const std::size_t open = line.find('(') + 1;
    // Searched from the end, so that the last arrow is taken as the one before the return type.
    const std::size_t close = line.rfind(") -> ");

    const nb::object parameter_type = imported("inspect", "Parameter");
    nb::list parameters;
    int defaults_taken = 0;
    for (const auto declared : split_parameters(line.substr(open, close - open))) {
        if (declared == "/") continue;
        const std::size_t colon = declared.find(": ");
        const std::size_t equals = declared.find(" = ");
        nb::dict details;
        // For "b: str = \0" the cut at `equals` leaves "b: str", and skipping the colon and space
        // leaves "str". Without a default, `equals` is `npos` and the first cut keeps everything.
        if (colon != std::string_view::npos)
            details["annotation"] = declared.substr(0, equals).substr(colon + 2);
        // Defaults are taken in order of appearance; the number in the placeholder is not read.
        if (equals != std::string_view::npos) details["default"] = at(defaults, defaults_taken++);
        parameters.append(parameter_type(declared.substr(0, colon),
                                         parameter_type.attr("POSITIONAL_OR_KEYWORD"), **details));
    }
    const auto result = line.substr(close + std::string_view(") -> ").size());
    return imported("inspect", "Signature")(parameters, "return_annotation"_a = result);
}

}  // namespace

nb::object python_function(nb::handle compiled, nb::handle module_name,
                           const std::string& qualified_name, const char* doc) {
    static const nb::handle type = forever(make_function_type());
    // The allocation is zeroed, so `destroy` copes with an instance that is dropped half filled.
    auto function = nb::steal(PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type.ptr()), 0));
    if (!function.is_valid()) throw nb::python_error();
    as_function(function.ptr()).vectorcall = call;
    as_function(function.ptr()).compiled = compiled.inc_ref().ptr();

    function.attr("__module__") = module_name;
    function.attr("__qualname__") = qualified_name;
    // "Pool.swap" gives "swap". Without a dot, `npos + 1` wraps to 0 and the whole name is kept.
    function.attr("__name__") = qualified_name.substr(qualified_name.rfind('.') + 1);
    function.attr("__doc__") = doc;
    function.attr("__signature__") = signature_of(compiled);
    return function;
}

}  // namespace vorn

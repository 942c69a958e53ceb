/*
 * Sets up an extension module in two phases and supplies the builders that fill it with classes
 * and functions. `module_definition` hands the interpreter a definition whose exec slot runs
 * `execute`; that stores the module's dictionary and then calls `define_module`. `global` reads
 * from that dictionary, so it works only once `execute` has stored it, and `add_class` relies on
 * it to fetch the class just set.
 */
#include "interop/module.hpp"

#include <vector>

#include "interop/shutdown.hpp"
#include "math/int.hpp"

namespace vorn {
namespace {

/// Every extension module links its own copy of this library, and so has its own.
nb::handle module_globals;

void translate_division_by_zero(const std::exception_ptr& exception, void* /*payload*/) {
    try {
        std::rethrow_exception(exception);
    } catch (const math::DivisionByZero& error) {
        PyErr_SetString(PyExc_ZeroDivisionError, error.what());
    }
}

// Returns 0 on success, or -1 with a Python error set, as an exec slot must. No exception may
// leave it, since it is `noexcept` and its caller is C. A Python error is restored unchanged,
// while other standard exceptions become an `ImportError`.
int execute(PyObject* object) noexcept {
    if (!nb::register_module(object)) return -1;
    try {
        nb::set_leak_warnings(false);  // memo tables and `forever` hold on to objects on purpose
        shutdown::join({translate_division_by_zero});
        module_globals = forever(nb::handle(object).attr("__dict__"));
        Module module(object);
        define_module(module);
        return 0;
    } catch (nb::python_error& error) {
        error.restore();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_ImportError, error.what());
    }
    return -1;
}

}  // namespace

PyObject* module_definition(const char* name) {
    // Static, because the interpreter keeps pointers to the definition and its slots after this
    // returns.
    static PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(execute)}, {}};
    static PyModuleDef definition{
        PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};
    return PyModuleDef_Init(&definition);
}

nb::object global(Identifier name) { return nb::borrow<nb::dict>(module_globals)[name]; }

nb::object global(nb::handle name) { return nb::borrow<nb::dict>(module_globals)[name]; }

Class& Class::set(const char* name, nb::handle value) {
    nb::setattr(type_, name, value);
    // `ABCMeta` works out the abstract methods when the class is created, before this one is
    // attached. Without a recount, a class with abstract methods could be instantiated.
    imported("abc", "update_abstractmethods")(type_);
    return *this;
}

Class& Class::fields(std::initializer_list<std::pair<const char*, nb::handle>> fields,
                     std::initializer_list<const char*> secrets) {
    nb::dict annotations;
    // Insertion order becomes the order of the data class's fields, and so of its constructor's
    // arguments.
    for (const auto& [name, type] : fields) annotations[name] = type;
    set("__annotations__", annotations);
    imported("dataclasses", "dataclass")(type_);
    if (secrets.size() == 0) return *this;

    // The data class's own repr, of a masked copy, keeps the form of every other record's.
    const nb::object shown_in_full = type_.attr("__repr__");
    // Owned copies, since the list's storage ends with the call while the repr lives on with the
    // class.
    const std::vector<std::string> masked(secrets.begin(), secrets.end());
    const auto repr = [shown_in_full, masked](nb::handle record) {
        // A shallow copy takes the masks, so the record itself keeps its values.
        const nb::object copy = imported("copy", "copy")(record);
        for (const auto& name : masked) nb::setattr(copy, name.c_str(), nb::str("***"));
        return shown_in_full(copy);
    };
    return def("__repr__", repr, "The fields, with the secret ones masked.");
}

std::string Class::qualified(const char* name) const {
    return nb::cast<std::string>(text(type_.attr("__name__"), ".", name));
}

void Module::import_as(const char* module, const char* name) {
    set(name, nb::module_::import_(module));
}

void Module::import_from(const char* module, std::initializer_list<const char*> names) {
    for (const char* name : names) set(name, imported(module, name));
}

void Module::import_all(const char* module) {
    for (const auto [name, value] : expect<nb::dict>(imported(module, "__dict__")))
        if (!truth(name.attr("startswith")("_"))) nb::setattr(module_, name, value);
}

Class Module::add_class(const char* name, const char* doc, nb::handle base) {
    nb::dict members;
    members["__module__"] = module_.attr("__name__");
    // The class is made by calling the base's own metaclass: `type` for `object`, `ABCMeta` for
    // `ABC`.
    members["__doc__"] = doc;
    set(name, base.type()(name, nb::make_tuple(base), members));
    return Class(global(name));
}

Class Module::add_abstract_class(const char* name, const char* doc) {
    return add_class(name, doc, imported("abc", "ABC"));
}

}  // namespace vorn

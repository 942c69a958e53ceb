// Builds modules whose classes and functions a script cannot tell from ones written in Python.
#pragma once

#include "interop/function.hpp"

/// Defines the extension module `name`. Unlike `NB_MODULE`, it lets an error of the body reach the
/// importer as it is.
#define VORN_MODULE(name, variable)                                                           \
    extern "C" NB_EXPORT PyObject* PyInit_##name() { return vorn::module_definition(#name); } \
    void vorn::define_module(vorn::Module& variable)  // NOLINT(bugprone-macro-parentheses)

namespace vorn {

/// A class made by `type` or `ABCMeta`: its instances keep their state in ordinary attributes.
class Class {
public:
    explicit Class(nb::object type) : type_(std::move(type)) {}

    /// Adds a method. `parameters` name those after `self`, in nanobind's manner.
    template <typename Body, typename... Parameters>
    Class& def(const char* name, Body body, const char* doc, const Parameters&... parameters) {
        const std::string path = qualified(name);
        const auto compiled =
            nb::cpp_function(body, nb::name(path.c_str()), nb::is_method(), parameters...);
        return set(name, python_function(compiled, type_.attr("__module__"), path, doc));
    }

    /// Adds a method that a subclass must supply; here it does nothing.
    template <typename... Parameters>
    Class& abstract(const char* name, const char* doc, const Parameters&... parameters) {
        def(name, [](nb::handle, Unread<Parameters>...) {}, doc, parameters.none()...);
        return set(name, imported("abc", "abstractmethod")(type_.attr(name)));
    }

    /// The same, annotated as `signature` says, as in "def f(self, a: int) -> str".
    template <typename... Parameters>
    Class& abstract(const char* name, const char* doc, const nb::sig& signature,
                    const Parameters&... parameters) {
        def(name, [](nb::handle, Unread<Parameters>...) {}, doc, signature, parameters.none()...);
        return set(name, imported("abc", "abstractmethod")(type_.attr(name)));
    }

    Class& set(const char* name, nb::handle value);

    /// Makes it a data class with these fields and their types. Its repr shows those named in
    /// `secrets` as "***", so that no print, log or traceback gives them away.
    Class& fields(std::initializer_list<std::pair<const char*, nb::handle>> fields,
                  std::initializer_list<const char*> secrets = {});

private:
    template <typename>
    using Unread = nb::handle;

    std::string qualified(const char* name) const;

    nb::object type_;
};

class Module {
public:
    explicit Module(nb::handle module) : module_(module) {}

    void doc(const char* text) { set("__doc__", nb::str(text)); }
    void set(const char* name, nb::handle value) { nb::setattr(module_, name, value); }

    /// `import module as name`.
    void import_as(const char* module, const char* name);
    /// `from module import names`.
    void import_from(const char* module, std::initializer_list<const char*> names);
    /// `from module import *`.
    void import_all(const char* module);

    template <typename Body, typename... Parameters>
    void def(const char* name, Body body, const char* doc, const Parameters&... parameters) {
        const auto compiled = nb::cpp_function(body, nb::name(name), parameters...);
        set(name, python_function(compiled, module_.attr("__name__"), name, doc));
    }

    /// Adds a function whose results are kept for the life of the process.
    template <typename... Arguments>
    void memoised(const char* name, const Arguments&... arguments) {
        def(name, arguments...);
        set(name, imported("functools", "lru_cache")("maxsize"_a = nb::none())(global(name)));
    }

    Class add_class(const char* name, const char* doc, nb::handle base = &PyBaseObject_Type);
    Class add_abstract_class(const char* name, const char* doc);

    template <typename Value>
    void add_enum(const char* name, const char* doc,
                  std::initializer_list<std::pair<const char*, Value>> members) {
        nb::dict values;
        for (const auto& [member, value] : members) values[member] = value;
        const char* base = std::is_integral_v<Value> ? "IntEnum" : "Enum";
        set(name, imported("enum", base)(name, values, "module"_a = module_.attr("__name__")));
        global(name).attr("__doc__") = doc;
    }

private:
    nb::handle module_;
};

// The two halves of VORN_MODULE.
PyObject* module_definition(const char* name);
void define_module(Module& module);

}  // namespace vorn

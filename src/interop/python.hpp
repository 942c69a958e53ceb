// The few idioms of Python that C++ needs in order to handle its objects safely.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include <array>

/// Makes a struct derived from `nb::object` a handle that signatures call `python_name`. Like an
/// annotation in Python, it checks nothing.
#define VORN_HANDLE(Type, python_name) \
    NB_OBJECT_DEFAULT(Type, nb::object, python_name, vorn::accepts_anything)

namespace vorn {

namespace nb = nanobind;
using namespace nb::literals;

inline bool accepts_anything(PyObject* /*object*/) { return true; }

struct Sequence : nb::object {
    VORN_HANDLE(Sequence, "Sequence")
};

/// An integer, or none where the parameter allows it, that is only passed along.
struct Number : nb::object {
    VORN_HANDLE(Number, "int")
};

/// The name of an attribute or a global. nanobind keeps a literal's text as one interned string,
/// which also hits the interpreter's caches; a pointer to characters makes a new string each time.
using Identifier = nb::detail::str_key;

/// A name of the extension module that the caller is built into, looked up now, so that a script
/// may rebind it as it could in a module written in Python.
nb::object global(Identifier name);
nb::object global(nb::handle name);

/// `from module import name`.
nb::object imported(const char* module, const char* name);

/// Keeps an object for good. A static must not own one: it would outlive the interpreter.
inline nb::handle forever(nb::object object) { return object.release(); }

/// `super(Class, self)`, for a class of the calling module.
nb::object super(const char* class_name, nb::handle self);

/// `bool(value)`. A handle's own conversion only tells whether it is null.
inline bool truth(nb::handle value) { return bool(nb::bool_(value)); }

/// `item in container`.
bool contains(nb::handle container, nb::handle item);

/// `value == "text"`, for a value of any type.
inline bool equals(nb::handle value, const char* text) { return value.equal(nb::str(text)); }

/// The pieces' printed forms, run together.
template <typename... Pieces>
nb::str text(const Pieces&... pieces) {
    const auto print = []<typename Piece>(const Piece& piece) {
        if constexpr (std::is_base_of_v<nb::detail::api_tag, Piece>)
            return nb::str(nb::handle(piece.ptr()));
        else
            return nb::str(nb::cast(piece));
    };
    return nb::borrow<nb::str>(nb::str("").attr("join")(nb::make_tuple(print(pieces)...)));
}

template <typename... Items>
nb::list make_list(Items&&... items) {
    nb::list list;
    (list.append(std::forward<Items>(items)), ...);
    return list;
}

/// Raises an exception instance.
[[noreturn]] void raise(nb::handle exception);

/// Raises an exception of the given type whose text is made of the pieces.
template <typename... Pieces>
[[noreturn]] void raise(nb::handle type, const Pieces&... pieces) {
    raise(type(text(pieces...)));
}

/// Whether the interpreter runs without `-O`.
bool assertions_enabled();

/// Python's `assert`, with a text made of the pieces.
template <typename... Pieces>
void assert_that(bool condition, const Pieces&... pieces) {
    if (condition || !assertions_enabled()) return;
    if constexpr (sizeof...(pieces) == 0)
        raise(nb::handle(PyExc_AssertionError)());
    else
        raise(PyExc_AssertionError, pieces...);
}

/// `value` as one of the built-in types, or a type error.
template <typename T>
T expect(nb::handle value) {
    if (nb::isinstance<T>(value)) return nb::borrow<T>(value);
    raise(PyExc_TypeError, "Expected ", T::Name.text, ", got ", value.type().attr("__name__"));
}

template <typename T>
std::optional<T> expect_or_none(nb::handle value) {
    if (value.is_none()) return std::nullopt;
    return expect<T>(value);
}

/// The UTF-8 of a `str`, which lives as long as the text. A text with a lone surrogate has none: it
/// raises `UnicodeEncodeError`, where `nb::str::c_str` would give a null pointer.
std::string_view utf8(nb::handle text);

/// `a, b = values`.
template <std::size_t N>
std::array<nb::object, N> unpack(nb::handle values) {
    const nb::tuple all(values);
    if (all.size() != N) {
        raise(PyExc_ValueError, all.size() < N ? "not enough" : "too many",
              " values to unpack (expected ", N, ", got ", all.size(), ")");
    }
    std::array<nb::object, N> items;
    for (std::size_t i = 0; i < N; ++i) items[i] = all[i];
    return items;
}

/// `sequence[index]`. Indexing an `nb::tuple` or `nb::list` directly is not checked.
inline nb::object at(nb::handle sequence, int index) { return sequence[nb::int_(index)]; }

/// Gives a list or a dictionary the contents of `saved`, in place: others may hold it.
inline void restore(nb::handle container, nb::handle saved) {
    container.attr("clear")();
    container.attr(nb::isinstance<nb::dict>(container) ? "update" : "extend")(saved);
}

/// `os.environ`.
inline nb::object environment_variables() { return imported("os", "environ"); }

/// Lets Ctrl-C through in a loop that runs no Python code.
inline void check_signals() {
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
}

}  // namespace vorn

// Decimal numbers, and `vorn.money`, which the calling module binds as `money`.
#pragma once

#include "interop/python.hpp"

namespace vorn {

/// A `decimal.Decimal`. Its arithmetic runs in the caller's context.
struct Decimal : nb::object {
    static nb::handle python_type() {
        static const nb::handle type = forever(imported("decimal", "Decimal"));
        return type;
    }
    static bool is_decimal(PyObject* object) {
        return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(python_type().ptr())) !=
               0;
    }
    NB_OBJECT_DEFAULT(Decimal, nb::object, "Decimal", is_decimal)

    /// The exact value of an integer, a float or a text.
    static Decimal of(const auto& value) { return nb::borrow<Decimal>(python_type()(value)); }
};

namespace money {

/// The number that an amount stands for: a float stands for the decimal number that it prints as.
inline nb::object meant(nb::handle amount) {
    if (!nb::isinstance<nb::float_>(amount)) return nb::borrow(amount);
    return Decimal::of(nb::str(amount));
}

/// Token units to raw units.
inline nb::object to_machine_format(const auto& amount, const auto& decimals) {
    return global("money").attr("to_machine_format")(amount, decimals);
}

/// Raw units to token units.
inline Decimal to_human_format(const auto& amount, const auto& decimals) {
    return nb::borrow<Decimal>(global("money").attr("to_human_format")(amount, decimals));
}

inline nb::object get_decimals(nb::handle backend, nb::handle token) {
    return global("money").attr("get_decimals")(backend, token);
}

inline nb::object get_symbol(nb::handle backend, nb::handle address) {
    return global("money").attr("get_symbol")(backend, address);
}

}  // namespace money
}  // namespace vorn

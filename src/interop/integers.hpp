// Python's integers as `Int`, and the pairs of them that pools deal in.
#pragma once

#include "interop/python.hpp"
#include "math/amounts.hpp"

namespace vorn {

/// Raises a type error for anything but an integer.
Int to_int(nb::handle value);
nb::int_ to_python(const Int& value);

/// Asserts that the tick lies within the protocol's limits.
math::Tick checked_tick(const Int& tick);

inline math::PriceRange checked_prices(const Int& tick_lower, const Int& tick_upper) {
    return math::sqrt_prices_at({checked_tick(tick_lower), checked_tick(tick_upper)});
}

/// These two raise a value error for anything but a pair.
math::Amounts to_amounts(nb::handle pair);
math::TickRange to_tick_range(nb::handle pair);

inline nb::tuple to_python(const math::Amounts& amounts) {
    return nb::make_tuple(to_python(amounts.token0), to_python(amounts.token1));
}

}  // namespace vorn

template <>
struct nanobind::detail::type_caster<vorn::Int> {
    NB_TYPE_CASTER(vorn::Int, const_name("int"))

    bool from_python(handle source, std::uint32_t /*flags*/, cleanup_list* /*cleanup*/) noexcept {
        if (!isinstance<int_>(source)) return false;
        try {
            value = vorn::to_int(source);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    static handle from_cpp(const vorn::Int& number, rv_policy /*policy*/,
                           cleanup_list* /*cleanup*/) noexcept {
        try {
            return vorn::to_python(number).release();
        } catch (const std::exception&) {
            return PyErr_NoMemory();
        }
    }
};

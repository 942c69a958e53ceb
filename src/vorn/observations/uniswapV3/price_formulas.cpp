// Between ticks, square-root prices and prices.
#include <cmath>

#include "uniswap.hpp"

namespace vorn::observations {
namespace {

/// The decimal logarithm of an integer or a decimal number, taken as the double nearest to it.
double log10_of(nb::handle number) {
    const double value = PyFloat_AsDouble(number.ptr());
    // -1.0 is both a valid result and the error signal of this call, so the Python error state has
    // to decide. An integer too large for a double ends here as an OverflowError.
    if (value == -1.0 && PyErr_Occurred() != nullptr) throw nb::python_error();
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (!(value > 0)) raise(PyExc_ValueError, "math domain error");
    return std::log10(value);
}

Int estimate_tick(double log10_price) {
    // Python's int does the conversion: it cuts any fraction towards zero and raises on infinity
    // or NaN, where a plain C++ cast would be undefined.
    return to_int(nb::int_(nb::float_(math::estimate_tick(log10_price))));
}

nb::tuple unit_range(const Int& tick, const Int& tick_spacing) {
    // With a spacing of 60, tick 70 gives (60, 120) and tick -70 gives (-120, -60). A tick on a
    // boundary starts its range: 60 gives (60, 120).
    const Int lower = math::floor_to_multiple(tick, tick_spacing);
    return nb::make_tuple(lower, Int(lower + tick_spacing));
}

/// Ten to this power turns a raw price into a human one.
nb::object decimals_gap(const nb::tuple& decimals) {
    const nb::object first = at(decimals, 0);
    // For decimals of 6 and 18 the gap is -12.
    return first - at(decimals, 1);
}

Int tick_to_sqrt_priceX96(const Number& tick) {
    assert_that(nb::isinstance<nb::int_>(tick), "tick must be an integer");
    // The tick is checked against its limits before the exact calculation.
    return math::sqrt_price_at(checked_tick(to_int(tick)));
}

nb::int_ price_to_sqrt_priceX96(const Decimal& price) {
    // The price is token1 per token0 in raw units, not in whole tokens. A price of 4 gives 2 *
    // 2**96. The digits are limited by the precision of the decimal context, and the conversion to
    // an integer drops the rest.
    return nb::int_(Decimal::of(math::Q96) * price.attr("sqrt")());
}

Int sqrt_priceX96_to_tick(const nb::int_& sqrt_price) {
    // Taking logarithms first avoids squaring a number of up to 160 bits in floating point. A tick
    // is the logarithm of the price to the base 1.0001.
    return estimate_tick(math::log10_price(log10_of(sqrt_price)));
}

Decimal sqrt_priceX96_to_price(const nb::int_& sqrt_price, const nb::tuple& decimals) {
    // The square is formed on Python integers, so it is exact and cannot overflow; rounding starts
    // with the decimal division.
    const nb::object raw =
        Decimal::of(sqrt_price * sqrt_price) / Decimal::of(math::Q96 * math::Q96);
    // A negative power is a float, and it is that float's exact value that counts.
    const nb::object factor = imported("builtins", "pow")(10, decimals_gap(decimals));
    // For decimals of 6 and 18, a raw price of 500000000 times 10 to the power -12 is about 0.0005
    // whole token1 for one whole token0.
    return nb::borrow<Decimal>(raw * Decimal::of(factor));
}

nb::tuple sqrt_priceX96_to_tick_range(const nb::int_& sqrt_price, const Int& tick_spacing) {
    return unit_range(sqrt_priceX96_to_tick(sqrt_price), tick_spacing);
}

Int price_to_tick(nb::handle price, const nb::tuple& decimals) {
    const double log10_human_price = log10_of(price);
    // Undoes the scaling of `sqrt_priceX96_to_price` in logarithms, where dividing by a power of
    // ten is a subtraction. A price of 0.0005 has the logarithm -3.301; less the gap of -12 that
    // is 8.699, the logarithm of the raw price 500000000.
    return estimate_tick(log10_human_price - double(nb::float_(decimals_gap(decimals))));
}

nb::tuple price_to_tick_range(nb::handle price, const Int& tick_spacing,
                              const nb::tuple& decimals) {
    return unit_range(price_to_tick(price, decimals), tick_spacing);
}

Int price_to_active_tick(nb::handle price, const Int& tick_spacing, const nb::tuple& decimals) {
    // Rounds to the nearest multiple, not down: with a spacing of 60, tick 100 gives 120, although
    // the range that holds it starts at 60.
    return math::nearest_multiple(price_to_tick(price, decimals), tick_spacing);
}

int price_wrt_range(const Int& sqrt_price, const Int& tick_lower, const Int& tick_upper) {
    // The number is the enumerator's own value, so the order of the enumeration is part of what
    // Python callers see.
    return int(math::place(sqrt_price, checked_prices(tick_lower, tick_upper)));
}

}  // namespace

void add_price_formulas(Module& module) {
    module.def("tick_to_sqrt_priceX96", tick_to_sqrt_priceX96,
               "The square-root price of a tick, exactly as the pool has it.", "tick"_a.none());
    module.def("price_to_sqrt_priceX96", price_to_sqrt_priceX96,
               "The square-root price of a raw price.", "price"_a);
    module.def("sqrt_priceX96_to_tick", sqrt_priceX96_to_tick,
               "The tick of a square-root price. Next to a boundary it may be one off.",
               "sqrt_priceX96"_a);
    // The `price` view calls this function by name, with the decimals of token0 and token1 in that
    // order; swapped decimals would flip the sign of the power of ten.
    module.def("sqrt_priceX96_to_price", sqrt_priceX96_to_price,
               "The price of one whole token0 in whole token1.", "sqrt_priceX96"_a, "decimals"_a);
    module.def("sqrt_priceX96_to_tick_range", sqrt_priceX96_to_tick_range,
               "The range, one spacing wide, that holds a square-root price.", "sqrt_priceX96"_a,
               "tick_spacing"_a);
    module.def("price_to_tick", price_to_tick,
               "The tick of a price in whole tokens. Next to a boundary it may be one off.",
               "price"_a, "decimals"_a);
    module.def("price_to_tick_range", price_to_tick_range,
               "The range, one spacing wide, that holds a price in whole tokens.", "price"_a,
               "tick_spacing"_a, "decimals"_a);
    module.def("price_to_active_tick", price_to_active_tick,
               "The multiple of the spacing nearest to the tick of a price in whole tokens.",
               "price"_a, "tick_spacing"_a, "decimals"_a);
    module.def("price_wrt_range", price_wrt_range,
               "Whether a square-root price lies within (0), below (1) or above (2) a tick range.",
               "sqrt_priceX96"_a, "tick_lower"_a, "tick_upper"_a);
}

}  // namespace vorn::observations

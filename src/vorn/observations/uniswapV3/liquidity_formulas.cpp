// Between liquidity and raw token amounts.
#include "uniswap.hpp"

namespace vorn::observations {
namespace {

using math::Round;

/// A formula of one quantity over the stretch between two square-root prices.
template <auto formula>
Int over_stretch(const Int& lower, const Int& upper, const Int& quantity) {
    // Python callers give the two prices first and the quantity last, while the formulas take the
    // quantity first and the prices as one range. This template bridges the two orders for four of
    // the registered functions.
    return formula(quantity, {lower, upper});
}

template <auto formula>
Int amount_of_liquidity(const Int& liquidity, const Int& lower, const Int& upper,
                        nb::handle round_up) {
    // The flag is judged by Python's truth rules, so None, which the registration lets through,
    // counts as false.
    return formula(liquidity, {lower, upper}, Round{truth(round_up)});
}

Int get_liquidity(const Int& sqrt_price, const nb::tuple& amounts, const Int& tick_lower,
                  const Int& tick_upper) {
    const auto offer = to_amounts(amounts);
    // The ticks become square-root prices here, so the formula compares them with `sqrt_price` on
    // one scale.
    return math::liquidity(sqrt_price, offer, checked_prices(tick_lower, tick_upper));
}

// Shared by the single and the batch form. The ticks stay plain handles because the batch form
// passes elements of a NumPy object array, and the integer conversion happens here.
nb::tuple real_quantities(const Int& sqrt_price, const Int& liquidity, nb::handle tick_lower,
                          nb::handle tick_upper, Round round) {
    const auto range = checked_prices(to_int(tick_lower), to_int(tick_upper));
    return to_python(math::amounts(sqrt_price, liquidity, range, round));
}

nb::tuple get_real_quantities(const Int& sqrt_price, const Int& liquidity, const Number& tick_lower,
                              const Number& tick_upper, nb::handle round_up) {
    // The registration lets None through as well, so a wrong type is refused here with its name in
    // the message. A tick of 60.0 is refused too: it is a float, though its value is whole.
    assert_that(nb::isinstance<nb::int_>(tick_lower), "tick_lower must be an integer but is ",
                tick_lower.type());
    assert_that(nb::isinstance<nb::int_>(tick_upper), "tick_upper must be an integer but is ",
                tick_upper.type());
    return real_quantities(sqrt_price, liquidity, tick_lower, tick_upper, Round{truth(round_up)});
}

nb::tuple get_virtual_quantities(const nb::tuple& real, const Int& liquidity, const Int& lower_tick,
                                 const Int& upper_tick) {
    // The real amounts are taken from the caller as given and are not recomputed from the
    // liquidity. They are raw token amounts, not whole tokens.
    const auto range = checked_prices(lower_tick, upper_tick);
    return to_python(math::virtual_amounts(to_amounts(real), liquidity, range));
}

/// An array whose integers stay Python's, and so keep any size.
nb::object object_array(nb::handle values) {
    // Left to choose a type itself, NumPy could pick a 64-bit integer or a float, and liquidity
    // can need up to 128 bits.
    return global("np").attr("array")(values, "dtype"_a = nb::handle(&PyBaseObject_Type));
}

/// Applies `formula` to each range between `boundaries`: to its lower tick, its upper tick and its
/// entry of each column. A column of one entry serves every range.
template <typename... Columns>
nb::object for_each_range(auto formula, nb::handle boundaries, const Columns&... columns) {
    const nb::object ticks = object_array(boundaries);
    // A single boundary encloses no range, and without this test it would yield an empty array
    // instead of an error.
    if (nb::len(ticks) < 2) raise(PyExc_ValueError, "A row of ranges needs two boundaries or more");

    // Dropping the last boundary gives the lower ticks, and dropping the first gives the upper
    // ones: [0, 60, 120] becomes [0, 60] and [60, 120], that is the ranges 0 to 60 and 60 to 120.
    const nb::object lower_ticks = ticks[nb::slice(-1)];
    const nb::object upper_ticks = ticks[nb::slice(nb::int_(1), nb::none(), nb::none())];
    nb::list rows;
    // Broadcasting pairs the entries by position and stretches a column of one. Other mismatches
    // raise: three liquidities do not fit two ranges. Each row unpacks into the two ticks followed
    // by one value per column, which fixes the parameter order of `formula`.
    for (const auto row :
         global("np").attr("broadcast")(lower_ticks, upper_ticks, object_array(columns)...))
        rows.append(std::apply(formula, unpack<2 + sizeof...(Columns)>(row)));
    // The rows are pairs, so n ranges give an array of n rows and two columns.
    return object_array(rows);
}

nb::object batch_get_real_quantities(const Int& sqrt_price, const Sequence& liquidities,
                                     const Sequence& lower_ticks) {
    const auto formula = [&](nb::handle lower, nb::handle upper, nb::handle liquidity) {
        // Rounding up is fixed here and matches the default of `get_real_quantities`, so both
        // forms agree unless a caller changes that flag.
        return real_quantities(sqrt_price, to_int(liquidity), lower, upper, Round::up);
    };
    return for_each_range(formula, lower_ticks, liquidities);
}

nb::object batch_get_virtual_quantities(const Sequence& real, const Sequence& liquidities,
                                        const Sequence& lower_ticks) {
    const auto formula = [](nb::handle lower, nb::handle upper, nb::handle amount0,
                            nb::handle amount1, nb::handle liquidity) {
        return get_virtual_quantities(nb::make_tuple(amount0, amount1), to_int(liquidity),
                                      to_int(lower), to_int(upper));
    };
    // The input has one pair per row, and the transpose turns it into one column per token: [[1,
    // 2], [3, 4]] gives (1, 3) and (2, 4). A single pair such as [[1, 2]] is therefore applied to
    // all ranges.
    const auto [amounts0, amounts1] = unpack<2>(object_array(real).attr("T"));
    return for_each_range(formula, lower_ticks, amounts0, amounts1, liquidities);
}

}  // namespace

// The strings below are the keyword names that Python callers use, so changing one breaks calls
// made by keyword.
void add_liquidity_formulas(Module& module) {
    const auto lower = "lower_sqrt_priceX96"_a;
    const auto upper = "upper_sqrt_priceX96"_a;
    module.def("get_liquidity0", over_stretch<math::liquidity0>,
               "The liquidity that an amount of token0 provides between two square-root prices.",
               lower, "uppper_sqrt_priceX96"_a, "real_quantity0"_a);
    module.def("get_liquidity1", over_stretch<math::liquidity1>,
               "The liquidity that an amount of token1 provides between two square-root prices.",
               lower, "uppper_sqrt_priceX96"_a, "real_quantity1"_a);
    module.def("get_liquidity", get_liquidity,
               "The liquidity that a pair of amounts provides in a tick range, at a price.",
               "sqrt_priceX96"_a, "real_quantities"_a, "tick_lower"_a, "tick_upper"_a);
    module.def("get_real_quantity0", amount_of_liquidity<math::amount0>,
               "The token0 that liquidity holds between two square-root prices.", "liquidity"_a,
               lower, upper, "round_up"_a.none());
    module.def("get_real_quantity1", amount_of_liquidity<math::amount1>,
               "The token1 that liquidity holds between two square-root prices.", "liquidity"_a,
               lower, upper, "round_up"_a.none());
    module.def("get_real_quantities", get_real_quantities,
               "The amounts that liquidity holds in a tick range, at a price.", "sqrt_priceX96"_a,
               "liquidity"_a, "tick_lower"_a.none(), "tick_upper"_a.none(),
               "round_up"_a.none() = true);
    module.def("get_virtual_quantities", get_virtual_quantities,
               "The real amounts plus those that the liquidity implies outside its range.",
               "real_quantities"_a, "liquidity"_a, "lower_tick"_a, "upper_tick"_a);
    // The change in liquidity is signed. In the pool contract an addition rounds the amount up and
    // a removal rounds it down, so the pool does not lose by rounding.
    module.def("get_quantity0_delta", over_stretch<math::amount0_delta>,
               "GetAmount0Delta as in UniswapV3Pool.", lower, upper, "liquidity_change"_a);
    module.def("get_quantity1_delta", over_stretch<math::amount1_delta>,
               "GetAmount1Delta as in UniswapV3Pool.", lower, upper, "liquidity_change"_a);
    // `tick_liquidities` looks this function up by name and passes its arguments by keyword, so
    // the names have to change together.
    module.def("batch_get_real_quantities", batch_get_real_quantities,
               "`get_real_quantities` for n adjacent ranges between n + 1 ticks, as n rows.",
               "sqrt_priceX96"_a, "liquidities"_a, "lower_ticks"_a);
    module.def("batch_get_virtual_quantities", batch_get_virtual_quantities,
               "`get_virtual_quantities` for n adjacent ranges between n + 1 ticks, as n rows.",
               "real_quantities"_a, "liquidities"_a, "lower_ticks"_a);
}

}  // namespace vorn::observations

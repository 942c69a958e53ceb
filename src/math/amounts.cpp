/*
 * Converts between liquidity and token amounts over a range of square-root prices scaled by Q96.
 * Liquidity is all token0 while the price is below its range and all token1 above it; within, the
 * range is split at the price and each part goes to a single-token function.
 */
#include "math/amounts.hpp"

#include <algorithm>

namespace vorn::math {
namespace {

Int width(const PriceRange& range) { return range.upper - range.lower; }

Int product_of_bounds(const PriceRange& range) { return divide(range.lower * range.upper, Q96); }

/// Adding liquidity rounds up and removing it rounds down: the pool never loses by rounding.
Int signed_amount(auto amount, const Int& liquidity_change, PriceRange range) {
    // The range is this function's own copy; unordered bounds would give a negative width and flip
    // the amount's sign.
    if (range.lower > range.upper) std::swap(range.lower, range.upper);
    // The size is rounded before the sign returns: a change worth 10.5 gives 11 when added and -10
    // when removed.
    if (liquidity_change < 0) return -amount(-liquidity_change, range, Round::down);
    return amount(liquidity_change, range, Round::up);
}

}  // namespace

Int amount0(const Int& liquidity, const PriceRange& range, Round round) {
    // With positive bounds, two divisions rounded the same way equal one by their product. A zero
    // bound throws `DivisionByZero`.
    return divide(divide(liquidity * Q96 * width(range), range.upper, round), range.lower, round);
}

Int amount1(const Int& liquidity, const PriceRange& range, Round round) {
    return divide(liquidity * width(range), Q96, round);
}

Amounts amounts(const Int& sqrt_price, const Int& liquidity, const PriceRange& range, Round round) {
    const auto placement = place(sqrt_price, range);
    if (placement == Placement::below) return {amount0(liquidity, range, round), 0};
    if (placement == Placement::above) return {0, amount1(liquidity, range, round)};
    return {amount0(liquidity, {sqrt_price, range.upper}, round),
            amount1(liquidity, {range.lower, sqrt_price}, round)};
}

Int amount0_delta(const Int& liquidity_change, PriceRange range) {
    return signed_amount(amount0, liquidity_change, std::move(range));
}

Int amount1_delta(const Int& liquidity_change, PriceRange range) {
    return signed_amount(amount1, liquidity_change, std::move(range));
}

Amounts virtual_amounts(const Amounts& real, const Int& liquidity, const PriceRange& range) {
    // Within the range, the two sums multiply to about the liquidity squared, whatever the price.
    return {real.token0 + divide(liquidity * Q96, range.upper),
            real.token1 + divide(liquidity * range.lower, Q96)};
}

Int liquidity0(const Int& amount, const PriceRange& range) {
    return divide(amount * product_of_bounds(range), width(range));
}

Int liquidity1(const Int& amount, const PriceRange& range) {
    return divide(amount * Q96, width(range));
}

Int liquidity(const Int& sqrt_price, const Amounts& offer, const PriceRange& range) {
    // Taking the bounds themselves here leaves both parts below with a width above zero, so
    // neither division fails.
    if (sqrt_price <= range.lower) return liquidity0(offer.token0, range);
    if (sqrt_price >= range.upper) return liquidity1(offer.token1, range);
    // The scarcer token sets the liquidity.
    return std::min(liquidity0(offer.token0, {sqrt_price, range.upper}),
                    liquidity1(offer.token1, {range.lower, sqrt_price}));
}

std::optional<Amounts> offer_for(const Int& sqrt_price, const Int& liquidity,
                                 const PriceRange& range) {
    auto offer = amounts(sqrt_price, liquidity, range, Round::up);
    if (sqrt_price >= range.upper) return offer;

    // Only token0 can fall short: `liquidity0` floors the product of the bounds before it uses it.
    const PriceRange token0_part{std::max(sqrt_price, range.lower), range.upper};
    // Bounds that multiply to less than Q96 floor to zero, and `liquidity0` would then give zero
    // for any amount.
    const Int product = product_of_bounds(token0_part);
    if (product == 0) return std::nullopt;
    // The least amount that `liquidity0` turns into enough: for liquidity 10, width 3 and product
    // 7 it is 5, which yields 11, while 4 yields 9.
    offer.token0 = divide(liquidity * width(token0_part), product, Round::up);
    return offer;
}

}  // namespace vorn::math

/*
 * Nets recorded mints and burns into liquidity by pool and tick range, and derives from such a map
 * the liquidity of each tick-spacing bucket and the boundary tick for a pool's temporary price.
 * Ranges serve as text keys, so the later steps decode them before computing. The functions keep
 * no state between calls.
 */
#include "liquidity_maps.hpp"

namespace vorn::uniswap {
namespace {

using math::Tick;

/// Where the search for a boundary tick starts: its result must be a tick that a pool can stand at.
constexpr Tick OUTERMOST_TICK = math::MAX_TICK - 2;

nb::str encode_tick_range(nb::handle tick_range) {
    return text(at(tick_range, 0), ":", at(tick_range, 1));
}

// Keeps a running sum for each range, so the events must come in chronological order: a mint of
// 100 and a burn of 40 leave 60, while a burn ahead of its mint would go below zero and fail the
// assertion. Other actions change no sum, and a range burnt completely stays with 0.
nb::dict create_lp_liquidities(const nb::iterable& quotes) {
    nb::dict pools;
    for (const auto event : quotes) {
        const nb::object ranges = pools.attr("setdefault")(event.attr("pool"), nb::dict());
        const nb::str key = encode_tick_range(event.attr("tick_range"));
        const nb::object before = ranges.attr("setdefault")(key, 0);
        const nb::object action = event.attr("action").attr("lower")();
        if (equals(action, "mint")) ranges[key] = before + event.attr("liquidity");
        if (equals(action, "burn")) {
            ranges[key] = before - event.attr("liquidity");
            assert_that(ranges[key] >= nb::int_(0));
        }
    }
    return pools;
}

// Narrows a Python integer to 32 bits, and raises instead of wrapping when it does not fit.
Tick small_tick(nb::handle tick) {
    if (std::int32_t small = 0; nb::try_cast(tick, small)) return small;
    raise(PyExc_ValueError, tick, " is far too large for a tick");
}

nb::dict create_tick_liquidity(const nb::mapping& lp_liquidities, const nb::int_& tick_spacing) {
    const Tick spacing = small_tick(tick_spacing);
    // A step of zero would keep the loop that fills the buckets from ever advancing.
    if (spacing == 0) raise(PyExc_ValueError, "tick_spacing must not be zero");

    std::vector<math::Position> positions;
    for (const auto item : lp_liquidities.attr("items")()) {
        const auto [key, liquidity] = unpack<2>(item);
        const nb::list ticks = decode_tick_range(key);
        positions.push_back(
            {{small_tick(at(ticks, 0)), small_tick(at(ticks, 1))}, to_int(liquidity)});
    }

    nb::dict buckets;
    // Checked only after the keys are decoded, so a malformed range raises for a negative spacing
    // too.
    if (spacing < 0) return buckets;
    for (const auto& [ticks, sum] : math::spread_over_buckets(positions, spacing)) {
        check_signals();
        const nb::int_ liquidity = to_python(sum);
        // One span can cover many buckets of equal liquidity: with a spacing of 60, the span from
        // 0 to 180 fills the keys 0, 60 and 120.
        for (Tick tick = ticks.lower; tick < ticks.upper; tick += spacing)
            buckets[nb::int_(tick)] = liquidity;
    }
    return buckets;
}

// The values double as factors: multiplying ticks by -1 mirrors them, so that one search for a
// maximum serves both ends.
enum class Side : std::int8_t { lowest = -1, highest = 1 };

/// The tick just inside the outermost range whose liquidity does not survive being turned into
/// amounts and back at this price.
template <Side side>
Int boundary_tick(const nb::int_& sqrt_price, const nb::mapping& liquidity_map) {
    constexpr int OUTWARD = int(side);
    // For `lowest`, inexact ranges starting at -120 and -60 have reaches of 120 and 60; the larger
    // wins and the result is -(120 - 1) = -119, just inside the range. If no range is inexact, the
    // start value decides, and `highest` gives -MAX_TICK + 1.
    Int reach = -OUTERMOST_TICK;  // how far outward the bound lies
    for (const auto item : liquidity_map.attr("items")()) {
        const auto [key, liquidity] = unpack<2>(item);
        const auto [lower, upper] = unpack<2>(decode_tick_range(key));
        const Int range_reach = OUTWARD * to_int(side == Side::lowest ? lower : upper);
        // Ranges that could not extend the reach are dropped here, before the costlier conversion
        // to amounts and back.
        if (liquidity <= nb::int_(0) || range_reach <= reach) continue;

        const nb::object amounts =
            global("get_real_quantities")(sqrt_price, liquidity, lower, upper);
        if (global("get_liquidity")(sqrt_price, amounts, lower, upper).not_equal(liquidity))
            reach = range_reach;
    }
    return OUTWARD * (reach - 1);
}

}  // namespace

nb::list decode_tick_range(nb::handle tick_range) {
    nb::list ticks;
    for (const auto piece : tick_range.attr("split")(":")) ticks.append(nb::int_(piece));
    return ticks;
}

void add_liquidity_maps(Module& module) {
    module.def("_create_lp_liquidities", create_lp_liquidities,
               "Net the mints and burns into one liquidity map for each pool.", "quotes"_a);
    module.def("_create_tick_liquidity", create_tick_liquidity,
               "Spread one liquidity map over the buckets, by their lower ticks.",
               "lp_liquidities"_a, "tick_spacing"_a);
    module.def("_get_min_tick", boundary_tick<Side::lowest>,
               "One above the lowest tick of a range whose amounts do not give back its liquidity.",
               "sqrt_priceX96"_a, "liquidity_map"_a);
    module.def(
        "_get_max_tick", boundary_tick<Side::highest>,
        "One below the highest tick of a range whose amounts do not give back its liquidity.",
        "sqrt_priceX96"_a, "liquidity_map"_a);
}

}  // namespace vorn::uniswap

/*
 * Checks a single-sided liquidity quote against the pool's current tick and exposes that check to
 * Python. The tick is read once, the zero amount in the quote picks the side, and both range
 * bounds are then compared with it.
 */
#include "interop/module.hpp"
#include "interop/observation.hpp"

namespace vorn {
namespace {

constexpr const char* TOKEN1_ABOVE_LOWER =
    "For single sided liquidity on token1, the current tick should be greater than the lower tick";
constexpr const char* TOKEN1_ABOVE_UPPER =
    "For single sided liquidity on token1, the current tick should be greater than the upper tick";
constexpr const char* TOKEN0_BELOW_LOWER =
    "For single sided liquidity on token0, the current tick should be less than the lower tick";
constexpr const char* TOKEN0_BELOW_UPPER =
    "For single sided liquidity on token0, the current tick should be less than the upper tick";

void validate_lumbrel(const Sequence& quote, const Sequence& tick_range, const nb::str& pool,
                      const UniV3Obs& obs) {
    const nb::object tick = obs.slot0(pool).tick;
    // A quote of two zeros also takes this branch, while one with two non-zero amounts matches
    // neither and asserts nothing.
    if (at(quote, 0).equal(nb::int_(0))) {
        assert_that(tick > at(tick_range, 0), TOKEN1_ABOVE_LOWER);
        // The comparison is strict: for a range of 100 to 200, tick 201 passes but 200 fails here.
        assert_that(tick > at(tick_range, 1), TOKEN1_ABOVE_UPPER);
    } else if (at(quote, 1).equal(nb::int_(0))) {
        // For the same range, tick 99 passes and 100 fails.
        assert_that(tick < at(tick_range, 0), TOKEN0_BELOW_LOWER);
        assert_that(tick < at(tick_range, 1), TOKEN0_BELOW_UPPER);
    }
}

}  // namespace
}  // namespace vorn

VORN_MODULE(lumbrel, module) {
    module.doc("The check of single-sided liquidity quotes.");
    module.import_from("decimal", {"Decimal"});
    module.import_from("vorn.observations.uniswapV3", {"UniV3Obs"});

    module.def(
        "validate_lumbrel", validate_lumbrel,
        "Assert that a quote of one token lies wholly on the side of the price that holds it.",
        "quote"_a, "tick_range"_a, "pool"_a, "obs"_a);
}

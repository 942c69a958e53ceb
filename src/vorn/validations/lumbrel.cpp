#include "interop/module.hpp"
#include "interop/observation.hpp"

namespace vorn {
namespace {

void validate_lumbrel(const Sequence& quote, const Sequence& tick_range, const nb::str& pool,
                      const UniV3Obs& obs) {
    const nb::object tick = obs.slot0(pool).tick;
    const auto require = [](bool holds, const char* token, const char* relation,
                            const char* bound) {
        assert_that(holds, "For single sided liquidity on ", token, ", the current tick should be ",
                    relation, " than the ", bound, " tick");
    };
    if (at(quote, 0).equal(nb::int_(0))) {
        require(tick > at(tick_range, 0), "token1", "greater", "lower");
        require(tick > at(tick_range, 1), "token1", "greater", "upper");
    } else if (at(quote, 1).equal(nb::int_(0))) {
        require(tick < at(tick_range, 0), "token0", "less", "lower");
        require(tick < at(tick_range, 1), "token0", "less", "upper");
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

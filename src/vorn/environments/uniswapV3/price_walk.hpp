#pragma once

#include "uniswap.hpp"

namespace vorn::uniswap {

/// A pool's state on the real chain at the start block.
struct PoolInitState : nb::object {
    VORN_HANDLE(PoolInitState, "_PoolInitState")

    math::PoolPrice price() const {
        return {to_int(attr("sqrt_priceX96")), checked_tick(to_int(attr("tick")))};
    }
    Int liquidity() const { return to_int(attr("liquidity")); }
};

/// Trades a rebuilt pool from its temporary price to exactly the recorded one. `buckets` is its
/// liquidity by bucket.
void walk_to_recorded_price(const UniV3Env& env, nb::handle pool, const PoolInitState& recorded,
                            const nb::dict& buckets);

}  // namespace vorn::uniswap

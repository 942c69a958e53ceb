// A pool's liquidity by bucket: the stretch from a multiple of the tick spacing up to the next.
#pragma once

#include <functional>
#include <span>

#include "math/amounts.hpp"

namespace vorn::math {

struct Position {
    TickRange range;
    Int liquidity;
};

/// Adjacent buckets of equal liquidity, starting at `ticks.lower` and at every step below
/// `ticks.upper`.
struct BucketRun {
    TickRange ticks;
    Int liquidity;
};

/// Sums the positions' liquidity in every bucket that one of them covers. The runs are disjoint
/// and come in the order in which the positions first reach them. `spacing` is positive.
std::vector<BucketRun> spread_over_buckets(std::span<const Position> positions, Tick spacing);

/// The bucket that holds `tick`, cut off at the tick limits.
TickRange bucket_of(Tick tick, Tick spacing);

struct PoolPrice {
    Int sqrt_price;
    Tick tick;
};

/// The trade that takes a pool from `start` to about `target`: it asks for all that the buckets
/// on the way hold of the token that the move buys. `liquidity_at` is given a bucket's lower tick.
Amounts walk_trade(const PoolPrice& start, const PoolPrice& target, Tick spacing,
                   const std::function<Int(Tick)>& liquidity_at);

}  // namespace vorn::math

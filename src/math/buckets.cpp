#include "math/buckets.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace vorn::math {
namespace {

Tick floor_to(Tick tick, Tick spacing) { return Tick(floor_to_multiple(tick, spacing)); }

TickRange clamped_bucket(Tick lower, Tick spacing) {
    return {std::clamp(lower, MIN_TICK, MAX_TICK), std::clamp(lower + spacing, MIN_TICK, MAX_TICK)};
}

/// The buckets whose lower ticks lie a whole number of steps apart, cut at every range's ends.
class Grid {
public:
    void add(TickRange range, const Int& liquidity) {
        liquidity_[range.lower] += liquidity;
        liquidity_[range.upper] -= liquidity;
    }

    /// Turns the changes at the cuts into the liquidity that follows each cut.
    void accumulate() {
        Int sum;
        for (auto& [cut, liquidity] : liquidity_) {
            liquidity = sum += liquidity;
            unreached_.insert(cut);
        }
    }

    /// Appends the runs of `range` that no earlier call has reached.
    void reach(TickRange range, std::vector<BucketRun>& runs) {
        auto cut = unreached_.lower_bound(range.lower);
        for (; cut != unreached_.end() && *cut < range.upper; cut = unreached_.erase(cut)) {
            const auto run = liquidity_.find(*cut);
            runs.push_back({{*cut, std::next(run)->first}, run->second});
        }
    }

private:
    std::map<Tick, Int> liquidity_;
    std::set<Tick> unreached_;
};

/// The part of a bucket that the price crosses on its way from `start` to `target`.
PriceRange crossed_part(const PriceRange& bucket, const Int& start, const Int& target) {
    const bool falling = start > target;
    if (place(start, bucket) == Placement::within)
        return falling ? PriceRange{bucket.lower, start} : PriceRange{start, bucket.upper};
    if (place(target, bucket) == Placement::within)
        return falling ? PriceRange{target, bucket.upper} : PriceRange{bucket.lower, target};
    return bucket;
}

}  // namespace

std::vector<BucketRun> spread_over_buckets(std::span<const Position> positions, Tick spacing) {
    // Real ranges all lie on one grid, but a range steps from its own lower tick wherever that is.
    std::map<Tick, Grid> grids;
    std::vector<std::pair<Grid*, TickRange>> covered;
    for (const auto& [range, liquidity] : positions) {
        if (range.lower >= range.upper) continue;
        const Tick offset = range.lower - floor_to(range.lower, spacing);
        const Tick end = floor_to(range.upper - 1 - offset, spacing) + offset + spacing;
        grids[offset].add({range.lower, end}, liquidity);
        covered.emplace_back(&grids[offset], TickRange{range.lower, end});
    }
    for (auto& [offset, grid] : grids) grid.accumulate();

    std::vector<BucketRun> runs;
    for (const auto& [grid, range] : covered) grid->reach(range, runs);
    return runs;
}

TickRange bucket_of(Tick tick, Tick spacing) {
    return clamped_bucket(floor_to(tick, spacing), spacing);
}

Amounts walk_trade(const PoolPrice& start, const PoolPrice& target, Tick spacing,
                   const std::function<Int(Tick)>& liquidity_at) {
    if (start.sqrt_price == target.sqrt_price) return {};
    const bool falling = start.sqrt_price > target.sqrt_price;
    const Tick first = start.tick / spacing * spacing;  // toward zero, so at times one bucket high
    const Tick last = floor_to(target.tick, spacing);
    const auto amount = falling ? amount1 : amount0;

    Int bought;
    for (Tick lower = falling ? last : first; lower <= (falling ? first : last); lower += spacing) {
        const Int liquidity = liquidity_at(lower);
        if (liquidity == 0) continue;
        const auto bucket = sqrt_prices_at(clamped_bucket(lower, spacing));
        const auto crossed = crossed_part(bucket, start.sqrt_price, target.sqrt_price);
        bought += amount(liquidity, crossed, Round::down);
    }
    return falling ? Amounts{0, -bought} : Amounts{-bought, 0};
}

}  // namespace vorn::math

#include "price_walk.hpp"

#include "interop/logger.hpp"

namespace vorn::uniswap {
namespace {

using math::PoolPrice;
using math::Round;
using math::Tick;

/// More than any swap needs. One with a price limit pays only for the way to the limit.
const Int PLENTY = math::power_of_two(200);

class PriceWalk {
public:
    PriceWalk(const UniV3Env& env, nb::handle pool, const PoolInitState& recorded,
              const nb::dict& buckets)
        : env_(env),
          pool_(pool),
          buckets_(buckets),
          spacing_(Tick(to_int(env.obs().tick_spacing(pool)))),
          target_(recorded.price()),
          target_liquidity_(recorded.liquidity()) {}

    /// Buys what the buckets between the two prices hold.
    void cross_buckets() {
        const auto trade = math::walk_trade(price(), target_, spacing_, [&](Tick bucket) {
            check_signals();
            return to_int(buckets_.get(nb::int_(bucket), nb::int_(0)));
        });
        if (trade == Amounts{}) return;
        try_trade(trade);
        env_.backend().mine_block();
    }

    /// Trades the difference within the recorded price's own bucket.
    void correct() {
        const auto bucket = math::sqrt_prices_at(math::bucket_of(target_.tick, spacing_));
        const auto held_at = [&](const Int& sqrt_price) {
            return math::amounts(sqrt_price, target_liquidity_, bucket, Round::up);
        };
        const auto trade = held_at(target_.sqrt_price) - held_at(price().sqrt_price);
        if (trade != Amounts{}) try_trade(trade);
    }

    /// Whole amounts cannot name every price, nor a price within a gap in liquidity. A limit can.
    void close_gap() {
        // The router refuses a swap that trades nothing, as one within a gap does: go by liquidity.
        if (!move_to(target_.sqrt_price)) arrive_by(price_amid_liquidity());
        // On a tick's very boundary, the pool's tick depends on the side that the price came from.
        if (const Tick tick = price().tick; tick != target_.tick)
            arrive_by(target_.sqrt_price + (tick > target_.tick ? 1 : -1));

        if (price().sqrt_price != target_.sqrt_price)
            raise(PyExc_RuntimeError, pool_, " could not be brought to its recorded price",
                  last_refusal());
    }

private:
    PoolPrice price() const { return env_.obs().slot0(pool_).price(); }

    /// A trade that the pool cannot fill leaves its work to `close_gap`, and its reason to the
    /// error if that fails too.
    bool try_trade(const Amounts& trade, const auto&... limit) {
        const auto swap = [&] {
            env_.attr("_trade")("from_agent"_a = env_.market_agent(), "pool"_a = pool_,
                                "trade"_a = to_python(trade), limit...);
        };
        return succeeds(
            swap, [&](const nb::python_error& error) { last_revert_ = revert_reason(error); });
    }

    /// Why the last swap that the pool refused was refused, to end a failed walk's error.
    nb::str last_refusal() const {
        if (!last_revert_) return nb::str("");
        if (nb::len(*last_revert_) == 0)
            return nb::str(": the last swap reverted without a reason");
        return text(": the last swap reverted with \"", *last_revert_, "\"");
    }

    bool move_to(const Int& sqrt_price) {
        const Int current = price().sqrt_price;
        if (current == sqrt_price) return true;
        return try_trade(current > sqrt_price ? Amounts{PLENTY, 0} : Amounts{0, PLENTY},
                         "sqrt_price_limitX96"_a = sqrt_price);
    }

    void arrive_by(const Int& sqrt_price) {
        move_to(sqrt_price);
        move_to(target_.sqrt_price);
    }

    /// The middle of the funded bucket nearest to the target.
    Int price_amid_liquidity() const {
        std::optional<Tick> nearest;
        for (const auto [bucket, liquidity] : buckets_) {
            const auto tick = nb::cast<Tick>(bucket);
            const bool nearer =
                !nearest || std::abs(tick - target_.tick) < std::abs(*nearest - target_.tick);
            if (nearer && truth(liquidity)) nearest = tick;
        }
        const auto bucket =
            math::sqrt_prices_at(math::bucket_of(nearest.value_or(target_.tick), spacing_));
        return (bucket.lower + bucket.upper) / 2;
    }

    const UniV3Env& env_;
    nb::handle pool_;
    const nb::dict& buckets_;
    Tick spacing_;
    PoolPrice target_;
    Int target_liquidity_;
    std::optional<nb::str> last_revert_;
};

}  // namespace

void walk_to_recorded_price(const UniV3Env& env, nb::handle pool, const PoolInitState& recorded,
                            const nb::dict& buckets) {
    PriceWalk walk(env, pool, recorded, buckets);
    walk.cross_buckets();
    walk.correct();
    walk.close_gap();
    env.backend().mine_block();
    logger::info(pool, " price initialized");
}

}  // namespace vorn::uniswap

/*
 * Carries recorded mints, swaps and burns out against a pool whose price and holdings can differ
 * from those of the record. Mints and swaps go through the environment's own `_mint`,
 * `_increase_liquidity` and `_trade`, inside `succeeds`, so that an event the pool refuses ends in
 * a warning and the replay goes on. Burns are sent to the pool contract itself and may be split
 * between two holders. Nothing is kept between calls: price, positions and liquidity are read anew
 * each time.
 */
#include "replay.hpp"

#include "interop/logger.hpp"
#include "position_map.hpp"
#include "positions.hpp"

namespace vorn::uniswap {
namespace {

/// Takes what the recorded owner holds in the pool itself, then the rest from the position manager,
/// through which the market agent adds all its liquidity.
std::optional<Receipt> replay_burn(const UniV3Env& env, const nb::str& pool, Int liquidity,
                                   const Sequence& tick_range, const nb::str& owner,
                                   const Number& gas) {
    if (liquidity < 0) raise(PyExc_ValueError, "A burn for another owner must name its liquidity");
    const Backend backend = env.backend();
    const nb::object burn = backend.contract(pool).function("burn");
    const auto range = to_tick_range(tick_range);

    std::optional<Receipt> receipt;
    // Burns no more than `available` and lowers `liquidity` by that amount, so the second call
    // asks only for the rest. To burn 100 when the owner holds 70 and the manager has 50 free, it
    // sends 70, then 30.
    const auto take = [&](const Int& available, const nb::dict& settings) {
        const Int taken = std::min(liquidity, available);
        if (taken <= 0) return;
        receipt = backend.transact(burn, make_list(range.lower, range.upper, taken), settings);
        liquidity -= taken;
    };

    const nb::object manager = backend.address_of(POSITION_MANAGER);
    // Compared in lower case, because one address can be written with different capitals. If the
    // owner is the manager itself, this step must be skipped: it would burn the manager's
    // liquidity without first setting the users' share aside.
    if (owner.attr("lower")().not_equal(manager.attr("lower")()))
        take(env.obs().owned_liquidity(pool, owner, range), sent_free_by(owner));
    if (liquidity > 0) {
        const Int managed = env.obs().owned_liquidity(pool, manager, range);
        take(managed - PositionMap(env).users_liquidity(pool, range),
             Gas{gas, nb::int_(0)}.as_gas_price(manager));
    }
    // The receipt is that of the last burn sent, or none if nothing was taken. Liquidity that
    // neither holder can supply stays unburnt, without an error.
    return receipt;
}

}  // namespace

std::optional<nb::object> add_exact_liquidity(const UniV3Env& env, nb::handle pool,
                                              nb::handle tick_range, const Int& liquidity,
                                              Gas gas) {
    const Int sqrt_price = env.sqrt_price(pool);
    const auto prices = math::sqrt_prices_at(to_tick_range(tick_range));
    const auto offer = math::offer_for(sqrt_price, liquidity, prices);
    if (!offer) return std::nullopt;

    const Agent market = env.market_agent();
    const nb::tuple quote = to_python(*offer);
    const auto token_id = env.find_position(market, pool, tick_range);
    nb::object receipt =
        token_id
            ? env.attr("_increase_liquidity")(market, pool, *token_id, quote, gas.limit, gas.price)
            : env.attr("_mint")("from_agent"_a = market, "pool"_a = pool, "quote"_a = quote,
                                "tick_range"_a = tick_range, "gas"_a = gas.limit,
                                "gas_price"_a = gas.price);

    // Whole amounts seldom buy the exact liquidity, and any surplus would bend every later swap.
    if (const Int surplus = math::liquidity(sqrt_price, *offer, prices) - liquidity; surplus > 0) {
        // The position is looked up again because the mint above may only now have created it. If
        // 1000 was asked for and the whole amounts buy 1003, the 3 are taken out here; the caller
        // still gets the receipt of the mint or increase.
        remove_liquidity(env, env.find_position(market, pool, tick_range).value(), surplus,
                         sent_free_by(market.address()));
    }
    return receipt;
}

nb::object replay_mint(const UniV3Env& env, nb::handle pool, nb::handle tick_range,
                       const Int& liquidity, Gas gas) {
    std::optional<nb::object> receipt;
    // `receipt` stays empty both when the call fails and when no offer exists at this price, so
    // one warning covers the two cases.
    succeeds([&] { receipt = add_exact_liquidity(env, pool, tick_range, liquidity, gas); });
    if (receipt) return *receipt;
    logger::warning("Skipped a recorded mint that ", pool, " cannot take in block ",
                    env.obs().block());
    return nb::none();
}

void replay_swap(const UniV3Env& env, nb::handle pool, const nb::tuple& trade,
                 nb::handle sqrt_price_limit, Gas gas) {
    // With a limit, even the widest, the router would pay anything for part of an exact output.
    const nb::object limit =
        sqrt_price_limit.is_none() ? nb::int_(0) : nb::borrow(sqrt_price_limit);
    const auto fills = [&](const nb::tuple& amounts) {
        nb::object receipt = nb::none();
        succeeds([&] {
            receipt =
                env.attr("_trade")(env.market_agent(), pool, amounts, limit, gas.limit, gas.price);
        });
        return !receipt.is_none();
    };
    if (fills(trade)) return;

    const Amounts recorded = to_amounts(trade);
    // The second attempt keeps only what was paid in: (500, -300) becomes (500, 0), which leaves
    // the output open. A trade that named only its input would come out unchanged, so it is not
    // sent twice.
    const Amounts input{std::max<Int>(recorded.token0, 0), std::max<Int>(recorded.token1, 0)};
    if (input != recorded && fills(to_python(input))) return;
    logger::warning("Skipped a recorded swap that ", pool, " cannot fill in block ",
                    env.obs().block());
}

void add_replayed_burns(Class& environment) {
    environment.def(
        "_UniV3Env__burn", replay_burn,
        "Take a recorded owner's liquidity out of the pool, but never that of users' agents.",
        "pool"_a, "liquidity"_a, "tick_range"_a, "owner"_a, gas_parameter());
}

}  // namespace vorn::uniswap

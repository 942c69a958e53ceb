// Which operation a liquidity quote calls for.
#include "positions.hpp"
#include "replay.hpp"

namespace vorn::uniswap {
namespace {

// Looks through the agent's own NFTs and compares ranges as ticks, so it does not depend on how a
// range was printed, as the position map's keys do.
nb::object has_liquid_position(const UniV3Env& env, const Agent& agent, const nb::str& pool,
                               const Sequence& quote, const Int& liquidity,
                               const Sequence& tick_range) {
    const auto range = to_tick_range(tick_range);
    const nb::list token_ids(agent.erc721_portfolio().attr("get")(POSITION_NFT, nb::tuple()));
    if (!truth(token_ids)) return nb::int_(NO_POSITION);

    // The price matters only when the liquidity has to be derived from the quote, so the read is
    // skipped otherwise.
    const Int sqrt_price = liquidity < 0 ? env.sqrt_price(pool) : 0;
    // Goes from the end of the list, where the newest NFTs are. One that is too small is passed
    // over: for 500, a newest position of 300 loses to an older one of 800.
    for (const auto token_id : nb::handle (&PyReversed_Type)(token_ids)) {
        const nb::object position = env.obs().nft_position(token_id);
        if (position["pool"].not_equal(pool) || to_tick_range(position["tick_range"]) != range)
            continue;

        const Int held = to_int(position["liquidity"]);
        // Derived anew for each position, because the same amounts can mean all of one position
        // and only a part of another.
        const Int needed = liquidity < 0
                               ? liquidity_to_withdraw(sqrt_price, to_amounts(quote), range, held)
                               : liquidity;
        if (held >= needed) return nb::borrow(token_id);
    }
    return nb::int_(NO_POSITION);
}

// Grows the position this agent already has under the same pool and range, and opens one only if
// there is none. Just the second path runs `validate_lumbrel`. Both steps are called as Python
// attributes, so a subclass can override them.
nb::object add(const UniV3Env& env, const Agent& agent, const nb::str& pool, const Sequence& quote,
               const Sequence& tick_range, Gas gas) {
    if (const auto token_id = env.find_position(agent, pool, tick_range))
        return env.attr("_increase_liquidity")(agent, pool, *token_id, quote, gas.limit, gas.price);
    global("validate_lumbrel")(quote, tick_range, pool, env.obs());
    return env.attr("_mint")(agent, pool, quote, tick_range, gas.limit, gas.price);
}

// Expects amounts that are already positive. A negative `liquidity` is passed on unchanged, so
// `_decrease_liquidity` derives the figure again for the position chosen here.
nb::object withdraw(const UniV3Env& env, const Agent& agent, const nb::str& pool,
                    const nb::tuple& amounts, const Sequence& tick_range, const Int& liquidity,
                    Gas gas) {
    const nb::object token_id =
        env.attr("_has_liquid_position")(agent, pool, amounts, liquidity, tick_range);
    if (token_id.equal(nb::int_(NO_POSITION)))
        raise(PyExc_ValueError, "No valid position to withdraw liquidity from");
    return env.attr("_decrease_liquidity")(agent, pool, token_id, amounts, liquidity, gas.limit,
                                           gas.price);
}

// The signs of the amounts choose between adding and removing, then the agent and owner choose
// between a replayed event and the agent's own position. Amounts of (0, 0) count as adding unless
// they are a replayed burn.
nb::object route_quote(const UniV3Env& env, const Agent& agent, const nb::str& pool,
                       const Sequence& quote, const Sequence& tick_range, const Number& gas,
                       const Number& gas_price, const Int& liquidity, const nb::str& owner) {
    const Amounts amounts = to_amounts(quote);
    const bool names_owner = owner.not_equal(global("ZERO_ADDRESS"));
    const bool replayed = env.replays(agent) && liquidity > 0;
    // A mint's amounts are rounded up and a burn's down, so only a burn can show none at all.
    const bool is_tiny_burn = replayed && names_owner && amounts == Amounts{};

    // A recorded burn of very little liquidity can show (0, 0) and would pass for a mint by its
    // signs alone; the named owner gives it away, and it falls through to the burn below.
    if (amounts.token0 >= 0 && amounts.token1 >= 0 && !is_tiny_burn) {
        if (replayed) return replay_mint(env, pool, tick_range, liquidity, {gas, gas_price});
        return add(env, agent, pool, quote, tick_range, {gas, gas_price});
    }
    // Reached with a positive amount only if the other is negative, as in (5, -3). Past this check
    // neither amount is above zero.
    if (amounts.token0 > 0 || amounts.token1 > 0)
        raise(PyExc_ValueError, "Quote must be all positive or all negative, got ", quote);
    // Python stores a method written `__burn` in class `UniV3Env` under this mangled name, and
    // from C++ it has to be spelled out.
    if (names_owner) return env.attr("_UniV3Env__burn")(pool, liquidity, tick_range, owner, gas);
    return withdraw(env, agent, pool, to_python(-amounts), tick_range, liquidity, {gas, gas_price});
}

}  // namespace

// With the defaults, a quote is about the agent's own positions and its amounts alone decide the
// liquidity; replayed events pass `liquidity` and `owner` themselves.
void add_quotes(Class& environment) {
    environment
        .def("_has_liquid_position", has_liquid_position,
             "The id of the agent's newest position in this pool and range that can give up "
             "`liquidity` or, if that is negative, the amounts of `quote`. Otherwise -1.",
             "agent"_a, "pool"_a, "quote"_a, "liquidity"_a, "tick_range"_a)
        .def("_quote", route_quote,
             "Add liquidity for positive raw amounts, or remove it for negative ones: the agent's "
             "own, or that of a recorded `owner`.",
             "from_agent"_a, "pool"_a, "quote"_a, "tick_range"_a, gas_parameter(),
             gas_price_parameter(), "liquidity"_a = -1, "owner"_a = global("ZERO_ADDRESS"));
}

}  // namespace vorn::uniswap

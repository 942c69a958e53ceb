// From action records, in token units, to the environment's operations, in raw units.
#include "interop/logger.hpp"
#include "interop/refusals.hpp"
#include "replay.hpp"

namespace vorn::uniswap {
namespace {

struct Action {
    // Agent and pool are read before the kind is known, so even an action that will be passed over
    // must have both attributes.
    explicit Action(nb::handle action)
        : record(action), agent(action.attr("agent")), pool(action.attr("pool")) {}

    // Goes by isinstance, so an action of a derived class is treated like its base.
    bool is_a(const char* kind) const { return nb::isinstance(record, global(kind)); }
    nb::object quantities() const { return record.attr("quantities"); }
    nb::object tick_range() const { return record.attr("tick_range"); }
    nb::object gas() const { return record.attr("gas"); }
    nb::object gas_price() const { return record.attr("gas_price"); }

    /// The agents' own actions stand out from the market's.
    void log(const auto&... pieces) const {
        // The market is recognised by the agent's name, not its type, so another agent with that
        // name would be logged in the same colour.
        logger::info_in_color(equals(agent.name(), "MarketAgent") ? "RESET" : "YELLOW", pieces...);
    }

    // A borrowed reference: the action must outlive this struct, as it does within one turn of the
    // loop in `step`.
    nb::handle record;
    Agent agent;
    nb::object pool;
};

/// An action's quantities as the pool takes them, and as the log tells of them.
struct Movement {
    nb::tuple raw;
    nb::str told;
};

Movement movement_of(const UniV3Env& env, const Action& action) {
    const TokenPair tokens = env.obs().token_pair(action.pool);
    const nb::object quantities = action.quantities();
    // Printing decimals costs more than the rest of a step's own work: only for a line written.
    if (!logger::info_enabled()) return {tokens.to_raw(quantities), nb::str()};
    return {
        tokens.to_raw(quantities),
        text(" made by ", action.agent.name(), " of (", at(quantities, 0), " ", tokens.symbols[0],
             ", ", at(quantities, 1), " ", tokens.symbols[1], ") to pool ", action.pool)};
}

/// The pool's square-root price at a trade's limit. A limit is a number as quantities are.
nb::object sqrt_price_limit(nb::handle price_limit) {
    // A trade without a limit stays without one, and none is handed on to the swap.
    if (price_limit.is_none()) return nb::none();
    // Only numbers get through. The string "1.5" is refused, although Python's Decimal would parse
    // it.
    if (!nb::isinstance<Decimal>(price_limit) && !nb::isinstance<nb::int_>(price_limit) &&
        !nb::isinstance<nb::float_>(price_limit)) {
        raise(PyExc_TypeError, "price_limit must be a Decimal, an int or a float, not ",
              price_limit.type().attr("__name__"));
    }
    return global("price_to_sqrt_priceX96")(Decimal::of(money::meant(price_limit)));
}

void trade(const UniV3Env& env, const Action& action) {
    const auto [raw, told] = movement_of(env, action);
    action.log("Trade", told);

    // The limit is converted after the trade is logged, so a trade with a refused limit still
    // leaves its line in the log.
    const nb::object limit = sqrt_price_limit(action.record.attr("price_limit"));
    // There are two routes to the pool. A replayed swap goes straight to `replay_swap`, while any
    // other is called through the Python object, so a derived class's own `_trade` takes effect.
    // Both get the same raw amounts and limit.
    if (env.replays(action.agent))
        replay_swap(env, action.pool, raw, limit, {action.gas(), action.gas_price()});
    else
        env.attr("_trade")(action.agent, action.pool, raw, limit, action.gas(), action.gas_price());
}

void quote(const UniV3Env& env, const Action& action) {
    const auto [raw, told] = movement_of(env, action);
    action.log("LP quote", told, " in tick range ", action.tick_range());
    // Liquidity and owner are passed on just as the record holds them, without the conversion to
    // raw units that the quantities go through.
    env.attr("_quote")(action.agent, action.pool, raw, action.tick_range(), action.gas(),
                       action.gas_price(), action.record.attr("liquidity"),
                       action.record.attr("owner"));
}

// The quantities here are ceilings on the payout rather than amounts to move. The line is logged
// without the agent's colour, whoever collects.
void collect(const UniV3Env& env, const Action& action) {
    const auto [raw, told] = movement_of(env, action);
    logger::info("Collect", told, " in tick range ", action.tick_range());
    env.attr("_collect")(action.agent, action.pool, raw, action.tick_range(), action.gas(),
                         action.gas_price());
}

// The quantities are shares of the fees, not token amounts, so they skip `movement_of` and stay
// unscaled. `_set_fee_protocol` turns each into the pool's denominator: a share of 0.25 equals 1 /
// 4 and becomes 4, and 0 stays 0.
void set_fee_protocol(const UniV3Env& env, const Action& action) {
    action.log("Protocol fee of pool ", action.pool, " set by ", action.agent.name(), " to ",
               action.quantities());
    env.attr("_set_fee_protocol")(action.pool, action.quantities(), action.gas(),
                                  action.gas_price());
}

// The first matching kind wins. An action that matches none falls off the end, with no error and
// no log line.
void carry_out(const UniV3Env& env, const Action& action) {
    if (action.is_a("UniV3Trade")) return trade(env, action);
    if (action.is_a("UniV3Quote")) return quote(env, action);
    if (action.is_a("UniV3Collect")) return collect(env, action);
    if (action.is_a("UniV3SetFeeProtocol")) return set_fee_protocol(env, action);
}

void step(const UniV3Env& env, const nb::iterable& actions) {
    // Actions run strictly one after another, each seeing the chain as the last one left it. The
    // `Action` is built inside the callback, so an error in reading its attributes passes through
    // `carry_out_named` just like one from the operation itself.
    for (const auto action : actions)
        carry_out_named(action, [&] { carry_out(env, Action(action)); });
}

}  // namespace

void add_dispatch(Class& environment) {
    environment.def("_step", step,
                    "Carry out a block's actions in order, passing over unknown kinds.",
                    "actions"_a);
}

}  // namespace vorn::uniswap

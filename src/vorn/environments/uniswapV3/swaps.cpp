// Swaps in one pool, through the router. Amounts are raw.
#include "interop/logger.hpp"
#include "uniswap.hpp"

namespace vorn::uniswap {
namespace {

// The order of the values is that of the router's parameter struct and must not change: the fifth
// is the deadline, the seventh the least output.
nb::tuple setup_trade_in(const UniV3Env& /*env*/, const Agent& agent, const nb::int_& fee,
                         const nb::str& token_in, const nb::int_& quantity_in,
                         const nb::str& token_out, const nb::int_& sqrt_price_limit) {
    // With no least output, the price limit is the only bound on how bad a price the trader
    // accepts.
    constexpr int LEAST_OUT = 0;
    return nb::make_tuple(token_in, token_out, fee, agent.address(), unlimited(), quantity_in,
                          LEAST_OUT, sqrt_price_limit);
}

// Here the fixed quantity is the output, and the seventh value is the most that may be paid.
// `unlimited()` therefore serves twice, as deadline and as that ceiling.
nb::tuple setup_trade_out(const UniV3Env& /*env*/, const Agent& agent, const nb::int_& fee,
                          const nb::str& token_in, const nb::int_& quantity_out,
                          const nb::str& token_out, const nb::int_& sqrt_price_limit) {
    const nb::object most_in = unlimited();
    return nb::make_tuple(token_in, token_out, fee, agent.address(), unlimited(), quantity_out,
                          most_in, sqrt_price_limit);
}

/// A trade pair seen from the trader's side.
struct Order {
    nb::object token_in;
    nb::object token_out;
    // Zero in either quantity means that the trader leaves that side open.
    Int quantity_in;
    Int quantity_out;
    nb::object sqrt_price_limit;
};

Order order_of(const UniV3Env& env, const nb::str& pool, const Sequence& trade,
               const Number& limit) {
    const auto [token0, token1] = env.obs().pool_token_addresses(pool);
    const auto [quantity0, quantity1] = to_amounts(trade);
    // Signs are the pool's: (1000, -400) sells 1000 of token0 for 400 of token1. Either sign alone
    // settles the direction, so (0, -400) also sells token0, with `quantity_in` left at zero.
    const bool zero_for_one = quantity0 > 0 || quantity1 < 0;
    Order order = zero_for_one ? Order{token0, token1, quantity0, -quantity1, limit}
                               : Order{token1, token0, quantity1, -quantity0, limit};
    // Only `None` is replaced. An explicit 0, such as `replay_swap` passes, goes on to the router,
    // which reads it as no limit. In the other direction the pool demands a limit strictly below
    // the maximum ratio, hence the one taken off.
    if (limit.is_none())
        order.sqrt_price_limit =
            zero_for_one ? nb::int_(0) : env.attr("MAX_SQRT_RATIO") - nb::int_(1);
    return order;
}

// A router function, not yet called, beside a list whose single element is the whole parameter
// tuple.
struct RouterCall {
    nb::object function;
    nb::list arguments;
};

/// With both amounts given, the swap fixes its input if that yields exactly the output.
RouterCall choose_call(const UniV3Env& env, const Agent& agent, nb::handle fee,
                       const Order& order) {
    const auto router = env.backend().contract(SWAP_ROUTER);
    const auto build = [&](const char* function, const char* builder, const Int& quantity) {
        // The builders are found by name on the environment, so the names used below must match
        // those registered in `add_swaps`.
        const nb::object parameters = env.attr(builder)(agent, fee, order.token_in, quantity,
                                                        order.token_out, order.sqrt_price_limit);
        return RouterCall{router.function(function), make_list(parameters)};
    };
    const auto exact_input = [&] {
        return build("exactInputSingle", "_setup_trade_in", order.quantity_in);
    };
    const auto exact_output = [&] {
        return build("exactOutputSingle", "_setup_trade_out", order.quantity_out);
    };
    // An open side leaves nothing to compare, so the other side is fixed without a trial. The
    // output is tested first, which makes a trade of (0, 0) an exact input of zero.
    if (order.quantity_out == 0) return exact_input();
    if (order.quantity_in == 0) return exact_output();

    // The trial is a call, not a transaction, and leaves the pool as it was. For 1000 in and 400
    // out, a result of 400 sends this same input; a result of 401 switches to an exact output of
    // 400, and the input becomes whatever the pool asks for it.
    auto trial = exact_input();
    const nb::object output =
        env.backend().call(trial.function, trial.arguments, sent_by(agent.address()));
    return to_int(output) == order.quantity_out ? trial : exact_output();
}

std::optional<Receipt> trade(const UniV3Env& env, const Agent& agent, const nb::str& pool,
                             const Sequence& amounts, const Number& sqrt_price_limit,
                             const Number& gas, const Number& gas_price) {
    const nb::object fee = env.pool_fee(pool);
    const Order order = order_of(env, pool, amounts, sqrt_price_limit);
    const auto [function, arguments] = choose_call(env, agent, fee, order);
    try {
        auto receipt = env.backend().transact(function, arguments,
                                              Gas{gas, gas_price}.as_priority_fee(agent.address()));
        // Reached only once the transaction has returned, so a trade that fails adds no asset to
        // the agent.
        agent.add_asset(env.obs().token_symbol(order.token_out));
        return receipt;
    } catch (const nb::python_error& error) {
        // "SPL" is the pool's word for a price that is past its limit already.
        if (!is_revert(error) || !contains(text(error.value()), "SPL"_s)) throw;
    }
    logger::info(agent.name(), " trade slippage tolerance exceeded.");
    return std::nullopt;
}

}  // namespace

void add_swaps(Class& environment) {
    // One keyword serves three methods, but only `_trade` gives it a default; the two builders
    // must be handed a limit.
    const auto limit = "sqrt_price_limitX96"_a;
    environment
        .def("_setup_trade_in", setup_trade_in,
             "The router's parameters for a swap of an exact input.", "from_agent"_a, "fee"_a,
             "token_in"_a, "quantity_in"_a, "token_out"_a, limit)
        .def("_setup_trade_out", setup_trade_out,
             "The router's parameters for a swap for an exact output.", "from_agent"_a, "fee"_a,
             "token_in"_a, "quantity_out"_a, "token_out"_a, limit)
        .def(
            "_trade", trade,
            "Swap: a positive amount goes into the pool, a negative one comes out, and zero leaves "
            "that side open. Returns `None` if the price is past the limit already.",
            "from_agent"_a, "pool"_a, "trade"_a, limit = nb::none(), gas_parameter(),
            gas_price_parameter());
}

}  // namespace vorn::uniswap

// Opening, changing and burning position NFTs. Amounts are raw, and any price movement is accepted.
#include "positions.hpp"

#include "position_map.hpp"

namespace vorn::uniswap {
namespace {

// Passed for both least amounts, so the manager's slippage check holds at whatever price.
constexpr int NO_MINIMUM = 0;

/// The position manager lists an owner's newest token last.
nb::object newest_position(const Backend& backend, const Contract& manager, const Agent& agent) {
    // Indices start at 0, so an owner of 3 tokens has the newest at index 2. The owner must have
    // at least one, or the index would be -1.
    const nb::object count =
        backend.call(manager.function("balanceOf"), make_list(agent.address()));
    return backend.call(manager.function("tokenOfOwnerByIndex"),
                        nb::make_tuple(agent.address(), count - nb::int_(1)));
}

Receipt mint(const UniV3Env& env, const Agent& agent, const nb::str& pool, const Sequence& quote,
             const Sequence& tick_range, const Number& gas, const Number& gas_price) {
    const auto [token0, token1] = env.obs().pool_token_addresses(pool);
    const nb::object fee = env.pool_fee(pool);
    const auto [lower, upper] = unpack<2>(tick_range);
    // The manager takes these as one struct, encoded by position: the order of the fields must
    // stay as it is, with the two desired amounts ahead of the two minimums.
    const auto parameters =
        nb::make_tuple(token0, token1, fee, lower, upper, at(quote, 0), at(quote, 1), NO_MINIMUM,
                       NO_MINIMUM, agent.address(), unlimited());

    const Backend backend = env.backend();
    const Contract manager = backend.contract(POSITION_MANAGER);
    // A transaction does not hand its return value to the sender, so the new id is looked up once
    // there is a receipt, before another mint for this agent can become its newest. The captures
    // are copies and stay valid even after `mint` has returned.
    const auto process_reciept = [=](nb::handle /*reciept*/) {
        const nb::object token_id = newest_position(backend, manager, agent);
        agent.add_asset(POSITION_NFT);
        agent.add_nft(POSITION_NFT, token_id);
        PositionMap(env).add(agent, pool, tick_range, token_id);
    };
    return backend.transact_then(
        manager.function("mint"), make_list(parameters),
        Gas{gas, gas_price}.as_priority_fee(agent.address()),
        nb::cpp_function(process_reciept, nb::name("_process_reciept"), "reciept"_a.none()));
}

Receipt increase_liquidity(const UniV3Env& env, const Agent& agent, const nb::str& /*pool*/,
                           const nb::int_& token_id, const Sequence& quote, const Number& gas,
                           const Number& gas_price) {
    // The NFT and its map entry exist already, so unlike `mint` this needs no bookkeeping of its
    // own.
    const auto parameters =
        nb::make_tuple(token_id, at(quote, 0), at(quote, 1), NO_MINIMUM, NO_MINIMUM, unlimited());
    return env.manage("increaseLiquidity", parameters,
                      Gas{gas, gas_price}.as_priority_fee(agent.address()));
}

Receipt decrease_liquidity(const UniV3Env& env, const Agent& agent, const nb::str& pool,
                           const nb::int_& token_id, const Sequence& quote, Int liquidity,
                           const Number& gas, const Number& gas_price) {
    // Read before the transaction, because the amounts of the quote have to be weighed against the
    // liquidity held at that point.
    const nb::object position = env.obs().nft_position(token_id);
    const auto range = to_tick_range(position["tick_range"]);
    const Int held = to_int(position["liquidity"]);
    const Int sqrt_price = env.sqrt_price(pool);
    // A negative value, such as the default of -1, means that the quote decides how much to
    // remove.
    if (liquidity < 0)
        liquidity = liquidity_to_withdraw(sqrt_price, to_amounts(quote), range, held);

    // The manager reverts if asked for more than the position has, so a request for 500 from a
    // position of 300 becomes 300.
    auto receipt = remove_liquidity(env, token_id, std::min(liquidity, held),
                                    Gas{gas, gas_price}.as_priority_fee(agent.address()));
    // The manager only credits the withdrawn tokens, to be collected later. Both are listed for
    // the agent, which may not have held either of them before.
    agent.add_asset(position["token0"]);
    agent.add_asset(position["token1"]);
    return receipt;
}

Receipt burn(const UniV3Env& env, const Agent& agent, const nb::int_& token_id, const Number& gas,
             const Number& gas_price) {
    // The transaction goes first: if it raises, the map and the agent's NFT list still contain the
    // token.
    auto receipt =
        env.manage("burn", token_id, Gas{gas, gas_price}.as_priority_fee(agent.address()));
    PositionMap(env).remove(token_id);
    agent.nfts().attr("remove")(nb::make_tuple(POSITION_NFT, token_id));
    return receipt;
}

}  // namespace

Receipt remove_liquidity(const UniV3Env& env, nb::handle token_id, const Int& liquidity,
                         nb::handle settings) {
    const auto parameters =
        nb::make_tuple(token_id, liquidity, NO_MINIMUM, NO_MINIMUM, unlimited());
    return env.manage("decreaseLiquidity", parameters, settings);
}

Int liquidity_to_withdraw(const Int& sqrt_price, const Amounts& amounts, math::TickRange range,
                          const Int& held) {
    const auto prices = math::sqrt_prices_at(range);
    // Rounded up as a position's reported amounts are, so that quoting exactly those amounts is
    // recognized as a request for everything, leaving no remainder from rounding.
    const auto reported = math::amounts(sqrt_price, held, prices, math::Round::up);
    if (amounts == reported) return held;

    const Int derived = math::liquidity(sqrt_price, amounts, prices);
    // Say 1000 is held and (11, 7) reported. A request for (10, 7) that derives 1004 through
    // rounding is cut to 1000. A request for (12, 7) exceeds the report and keeps its derived
    // value, so that `has_liquid_position` can see when a position is too small.
    const bool within = amounts.token0 <= reported.token0 && amounts.token1 <= reported.token1;
    return within ? std::min(derived, held) : derived;
}

void add_positions(Class& environment) {
    const auto gas = gas_parameter();
    const auto gas_price = gas_price_parameter();
    environment
        .def("_mint", mint, "Open a position with at most the amounts of `quote`.", "from_agent"_a,
             "pool"_a, "quote"_a, "tick_range"_a, gas, gas_price)
        .def("_increase_liquidity", increase_liquidity,
             "Add at most the amounts of `quote` to a position.", "from_agent"_a, "pool"_a,
             "token_id"_a, "quote"_a, gas, gas_price)
        .def("_decrease_liquidity", decrease_liquidity,
             "Remove `liquidity` or, if that is negative, what the amounts of `quote` stand for.",
             "from_agent"_a, "pool"_a, "token_id"_a, "quote"_a, "liquidity"_a = -1, gas, gas_price)
        .def("_burn", burn, "Destroy the NFT of a position that is empty and collected.",
             "from_agent"_a, "token_id"_a, gas, gas_price);
}

}  // namespace vorn::uniswap

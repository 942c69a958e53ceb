// The observed market: its tokens, depth, fees and prices.
#include "uniswap.hpp"

namespace vorn::observations {
namespace {

/// Both members of each pool's pair, each once, in the order of their first appearance.
nb::list distinct(const UniV3Obs& obs, const auto& pair_of) {
    // A Python dict serves as an ordered set: a repeated key keeps its first place. The pairs
    // (USDC, WETH) and (WETH, DAI) give USDC, WETH, DAI.
    nb::dict seen;
    for (const auto pool : obs.pools())
        for (const auto& member : pair_of(pool)) seen[member] = nb::none();
    return seen.keys();
}

nb::list tokens(const UniV3Obs& obs) {
    // These names come from the deployment table, whereas `token_addresses` asks the pools
    // themselves.
    const auto table = Deployments::bound_as("deploy_cfg");
    return distinct(obs, [&](nb::handle pool) { return unpack<2>(table.pool_tokens(pool)); });
}

nb::list token_addresses(const UniV3Obs& obs) {
    return distinct(obs, [&](nb::handle pool) { return obs.pool_token_addresses(pool); });
}

/// The liquidity of each range between the boundaries, given which of them is the active one.
nb::list range_liquidities(const UniV3Obs& obs, const nb::str& pool, const nb::list& boundaries,
                           std::size_t active) {
    // Each range's liquidity less the first's: the net liquidity of every boundary crossed since.
    std::vector<Int> above_first = {0};
    // The two outermost boundaries are skipped, since no range on their far side is reported. For
    // boundaries 0, 60, 120, 180 with a net liquidity of +5 at 60 and -2 at 120, the differences
    // are 0, 5, 3.
    for (std::size_t i = 1; i + 1 < boundaries.size(); ++i) {
        const Int crossed = to_int(obs.liquidity_net(pool, to_int(at(boundaries, int(i)))));
        above_first.push_back(above_first.back() + crossed);
    }

    // The pool reports the liquidity of the active range alone, which anchors the others. In the
    // same example, a pool liquidity of 103 with range 2 active makes the first 100, and the
    // result is 100, 105, 103.
    const Int first = to_int(obs.liquidity(pool)) - above_first.at(active);
    nb::list liquidities;
    for (const Int& difference : above_first) liquidities.append(Int(first + difference));
    return liquidities;
}

nb::dict tick_liquidities(const UniV3Obs& obs, const nb::str& pool, const Int& from_tick,
                          const Int& to_tick) {
    // Read once, so that the tick that selects the active range and the price that splits its
    // amounts belong together.
    const Slot0 slot = obs.slot0(pool);
    const Int current = to_int(slot.tick);
    const Int spacing = to_int(obs.tick_spacing(pool));
    // Flooring goes towards minus infinity: with a spacing of 60, tick -70 belongs to the range
    // that starts at -120, not at -60.
    const Int lowest = math::floor_to_multiple(from_tick, spacing);
    // The extra spacing includes the range that holds `to_tick`, even when that tick is itself a
    // boundary: 120 gives 180.
    const Int highest = math::floor_to_multiple(to_tick, spacing) + spacing;
    assert_that(lowest <= current && current < highest,
                "The current price of the pool must be in the tick range (from_tick, to_tick).");

    nb::list boundaries;
    // The end is inclusive because n ranges need n + 1 boundaries.
    for (Int tick = lowest; tick <= highest; tick += spacing) {
        checked_tick(tick);  // before it is read from the chain, with any number of others
        check_signals();     // nothing bounds the number of ranges
        boundaries.append(tick);
    }
    // Both terms are multiples of the spacing, so the division is exact. With lowest -120, current
    // tick 70 and spacing 60, it is (60 + 120) / 60 = 3.
    const auto active = std::size_t((math::floor_to_multiple(current, spacing) - lowest) / spacing);
    const auto liquidities = range_liquidities(obs, pool, boundaries, active);
    const nb::object raw_amounts = global("batch_get_real_quantities")(
        "sqrt_priceX96"_a = slot.sqrt_price, "lower_ticks"_a = boundaries,
        "liquidities"_a = liquidities);

    const TokenPair tokens = obs.token_pair(pool);
    nb::list amounts;
    for (const auto pair : raw_amounts) amounts.append(nb::list(tokens.to_units(pair)));

    nb::dict profile;
    profile["current_tick_idx"] = active;
    profile["real_quantities"] = amounts;
    profile["liquidities"] = liquidities;
    // The last boundary is just an upper end; without it this list lines up with the amounts and
    // the liquidities.
    profile["lower_ticks"] = nb::handle(boundaries)[nb::slice(-1)];
    return profile;
}

nb::object pool_fee(const UniV3Obs& obs, const nb::str& pool) {
    // The contract states the fee in millionths, so 3000 becomes 0.003.
    return money::to_human_format(global("get_pool_fee")(obs.backend(), pool), FEE_DECIMALS);
}

nb::tuple protocol_fees(const UniV3Obs& obs, const nb::str& pool) {
    const auto share = [](const Int& denominator) -> nb::object {
        if (denominator == 0) return nb::int_(0);
        return Decimal::of(1) / Decimal::of(denominator);
    };
    const Int both = to_int(obs.slot0(pool).protocol_fee);
    // One byte holds two denominators, token0's in the low four bits and token1's in the high
    // four. A value of 100 is 6 * 16 + 4, so the shares are 1/4 and 1/6. A zero denominator means
    // that the protocol takes nothing, hence the early return above.
    return nb::make_tuple(share(both % 16), share(both / 16));
}

nb::object price(const UniV3Obs& obs, const nb::str& token, const nb::str& unit,
                 const nb::str& pool) {
    // Answered before the pool is read, so in this case neither the pool nor the token is checked.
    if (token.equal(unit)) return Decimal::of(1);

    const TokenPair tokens = obs.token_pair(pool);
    const nb::object price0 = global("sqrt_priceX96_to_price")(
        obs.slot0(pool).sqrt_price, nb::make_tuple(tokens.decimals[0], tokens.decimals[1]));
    // Without this test an unknown token would fall through to the inverse price below and get a
    // plausible but meaningless number.
    for (const auto& symbol : {token, unit}) {
        if (symbol.not_equal(tokens.symbols[0]) && symbol.not_equal(tokens.symbols[1]))
            raise(PyExc_ValueError, symbol, " is not a token of the pool ", pool);
    }
    // `price0` is token0 in units of token1. If it is 0.0005, the other direction is 2000.
    return token.equal(tokens.symbols[0]) ? price0 : Decimal::of(1) / price0;
}

}  // namespace

void add_market_views(Class& obs) {
    obs.def("tokens", tokens, "The names of the observed pools' tokens.")
        .def("token_addresses", token_addresses, "The addresses of the observed pools' tokens.")
        .def("tick_liquidities", tick_liquidities,
             "The liquidity and token amounts of each range, one spacing wide, from the one that "
             "holds `from_tick` to the one that holds `to_tick`. They must span the current price.",
             "pool"_a, "from_tick"_a, "to_tick"_a)
        .def("pool_fee", pool_fee, "The fee on a trade, as a fraction.", "pool"_a)
        .def("protocol_fees", protocol_fees, "The protocol's share of the fees in each token.",
             "pool"_a)
        .def("price", price, "The price of one whole `token` in whole `unit`.", "token"_a, "unit"_a,
             "pool"_a);
}

}  // namespace vorn::observations

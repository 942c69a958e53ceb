// Liquidity positions, in token units.
#include "uniswap.hpp"

namespace vorn::observations {
namespace {

nb::dict pool_positions(const UniV3Obs& obs, const nb::str& pool, const nb::str& any_case_owner,
                        const nb::int_& tick_lower, const nb::int_& tick_upper) {
    // Web3 refuses addresses without the checksum's mix of capitals, so an owner in lower case is
    // converted first. The result also reports this form.
    const nb::object owner = global("Web3").attr("to_checksum_address")(any_case_owner);
    // The pool files a position under the hash of owner and ticks packed without padding: 20 + 3 +
    // 3 = 26 bytes. Another type or order gives a different hash, and the pool answers an unknown
    // key with zeros, not with an error.
    const nb::object key = global("Web3").attr("solidity_keccak")(
        make_list("address", "int24", "int24"), make_list(owner, tick_lower, tick_upper));
    const TokenPair tokens = obs.token_pair(pool);
    // The owed amounts are those that the pool recorded when the position last changed, so fees
    // earned since then are not in them.
    const auto [liquidity, growth0, growth1, owed0, owed1] =
        unpack<5>(obs.backend().read(pool, "positions", key));

    nb::dict position;
    position["token0"] = tokens.symbols[0];
    position["token1"] = tokens.symbols[1];
    position["pool"] = pool;
    position["owner"] = owner;
    position["tick_range"] = nb::make_tuple(tick_lower, tick_upper);
    position["liquidity"] = liquidity;
    position["uncollected_fees"] = tokens.to_units(nb::make_tuple(owed0, owed1));
    return position;
}

/// The manager's record of what it owes is stale, so this asks what a collection would pay now.
/// It asks as the owner, whom the manager lets collect whoever else the NFT is approved to.
nb::tuple collectable(const Backend& backend, nb::handle token_id) {
    const nb::object owner = backend.read(POSITION_MANAGER, "ownerOf", token_id);
    // The manager pays the smaller of the amount asked for and the amount owed, so the largest
    // uint128 on both sides asks for everything.
    const nb::object all = global("MAX_UINT128");
    const auto [fee0, fee1] = unpack<2>(backend.read_as(owner, POSITION_MANAGER, "collect",
                                                        nb::make_tuple(token_id, owner, all, all)));
    return nb::make_tuple(fee0, fee1);
}

nb::dict nft_positions(const UniV3Obs& obs, const nb::int_& token_id) {
    const Backend backend = obs.backend();
    const ManagedPosition held(backend, token_id);
    const nb::tuple fees = collectable(backend, token_id);
    // The key is the triple of token0, token1 and fee, which identifies one pool. It is used whole
    // again for the factory's look-up below.
    const auto [token0, token1, fee] = unpack<3>(held.pool_key);
    // Built from the names of the two tokens, as the pool's own name is not known until the
    // factory has been asked.
    const TokenPair tokens(obs, {obs.token_symbol(token0), obs.token_symbol(token1)});
    // The factory answers with an address, while `slot0` and the report want the registered name.
    const nb::object pool =
        backend.name_at(backend.call(backend.contract(FACTORY).function("getPool"), held.pool_key));
    // The stored liquidity does not say how it is split; that follows from the pool's price now.
    // Below the range it is all token0, above it all token1, and inside it a mix of both.
    const auto amounts =
        math::amounts(to_int(obs.slot0(pool).sqrt_price), to_int(held.liquidity),
                      math::sqrt_prices_at(to_tick_range(held.tick_range)), math::Round::up);

    nb::dict position;
    position["token0"] = tokens.symbols[0];
    position["token1"] = tokens.symbols[1];
    position["fee"] = money::to_human_format(fee, FEE_DECIMALS);
    position["pool"] = pool;
    position["tick_range"] = held.tick_range;
    position["liquidity"] = held.liquidity;
    position["real_quantities"] = tokens.to_units(to_python(amounts));
    position["uncollected_fees"] = tokens.to_units(fees);
    return position;
}

/// Sums, by token, the pairs of amounts that the positions report under `keys`.
nb::dict sum_by_token(const UniV3Obs& obs, const nb::list& token_ids,
                      std::initializer_list<const char*> keys) {
    nb::dict sums;
    // Iterates over a copy, because the calls in the body run Python code that could alter the
    // caller's list. An id listed twice counts twice, and an empty list gives an empty dict.
    for (const auto token_id : nb::tuple(token_ids)) {
        const nb::object position = obs.nft_position(token_id);
        // Side 0 of each pair belongs to token0 and side 1 to token1. Summing by name joins
        // positions in different pools: (1 WETH, 2000 USDC) and (5 DAI, 0.5 WETH) give 1.5 WETH,
        // 2000 USDC and 5 DAI.
        for (const int side : {0, 1}) {
            const nb::object token = position[side == 0 ? "token0" : "token1"];
            // Starts from a decimal zero, so the sums stay decimal, and a token with nothing to
            // report still gets an entry.
            nb::object sum = sums.get(token, Decimal::of("0.0"));
            for (const char* key : keys) sum = sum + at(position[key], side);
            sums[token] = sum;
        }
    }
    return sums;
}

nb::dict lp_fees(const UniV3Obs& obs, const nb::list& token_ids) {
    return sum_by_token(obs, token_ids, {"uncollected_fees"});
}

nb::dict lp_quantities(const UniV3Obs& obs, const nb::list& token_ids) {
    return sum_by_token(obs, token_ids, {"real_quantities"});
}

nb::dict lp_portfolio(const UniV3Obs& obs, const nb::list& token_ids) {
    return sum_by_token(obs, token_ids, {"real_quantities", "uncollected_fees"});
}

}  // namespace

void add_positions(Class& obs) {
    obs.def("pool_positions", pool_positions, "What `owner` holds in a range of the pool itself.",
            "pool"_a, "owner"_a, "tick_lower"_a, "tick_upper"_a)
        .def("nft_positions", nft_positions,
             "A position NFT's pool, range and liquidity, the amounts that it holds now "
             "(\"real_quantities\") and those that it could collect (\"uncollected_fees\").",
             "token_id"_a)
        .def("lp_fees", lp_fees, "What these positions could collect, by token.", "token_ids"_a)
        .def("lp_quantities", lp_quantities, "What their liquidity holds, by token.", "token_ids"_a)
        .def("lp_portfolio", lp_portfolio, "What they hold and could collect, by token.",
             "token_ids"_a);
}

}  // namespace vorn::observations

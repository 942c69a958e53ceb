#pragma once

#include "interop/backend.hpp"
#include "interop/integers.hpp"
#include "interop/money.hpp"
#include "math/buckets.hpp"

namespace vorn {

/// The names under which the Uniswap V3 contracts are registered.
inline constexpr const char* FACTORY = "Factory";
inline constexpr const char* SWAP_ROUTER = "SwapRouter";
inline constexpr const char* POSITION_MANAGER = "NonfungiblePositionManager";

/// The name of the settable oracle that prices the Aave V3 market.
inline constexpr const char* SETTABLE_ORACLE = "HalcyraOracle";

struct Observation : nb::object {
    VORN_HANDLE(Observation, "BaseObs")

    Backend backend() const { return attr("backend"); }
    nb::object block() const { return attr("block"); }
    nb::object tokens() const { return attr("tokens")(); }
    nb::object token_symbol(nb::handle address) const { return attr("token_symbol")(address); }
    nb::object token_decimals(nb::handle token) const { return attr("token_decimals")(token); }
};

/// A pool's two tokens, and the conversion of a pair of their amounts.
struct TokenPair {
    TokenPair(const Observation& obs, std::array<nb::object, 2> tokens)
        : symbols(std::move(tokens)),
          decimals{obs.token_decimals(symbols[0]), obs.token_decimals(symbols[1])} {}

    nb::tuple to_raw(nb::handle amounts) const { return convert(amounts, "to_machine_format"); }
    nb::tuple to_units(nb::handle amounts) const { return convert(amounts, "to_human_format"); }

    std::array<nb::object, 2> symbols;
    std::array<nb::object, 2> decimals;

private:
    nb::tuple convert(nb::handle amounts, const char* conversion) const {
        const nb::object function = global("money").attr(conversion);
        const nb::object first = function(at(amounts, 0), decimals[0]);
        return nb::make_tuple(first, function(at(amounts, 1), decimals[1]));
    }
};

/// The values of a pool's `slot0` that the library uses.
struct Slot0 {
    explicit Slot0(nb::handle values) {
        const auto all = unpack<7>(values);
        sqrt_price = all[0];
        tick = all[1];
        protocol_fee = all[5];
    }

    math::PoolPrice price() const { return {to_int(sqrt_price), checked_tick(to_int(tick))}; }

    nb::object sqrt_price;
    nb::object tick;
    nb::object protocol_fee;
};

/// The values of the position manager's `positions` that the library uses.
struct ManagedPosition {
    ManagedPosition(const Backend& backend, nb::handle token_id) {
        const auto all = unpack<12>(backend.read(POSITION_MANAGER, "positions", token_id));
        pool_key = nb::make_tuple(all[2], all[3], all[4]);
        tick_range = nb::make_tuple(all[5], all[6]);
        liquidity = all[7];
    }

    nb::tuple pool_key;  ///< The addresses of the two tokens, and the fee.
    nb::tuple tick_range;
    nb::object liquidity;
};

struct UniV3Obs : Observation {
    NB_OBJECT_DEFAULT(UniV3Obs, Observation, "UniV3Obs", accepts_anything)

    nb::object pools() const { return attr("pools"); }
    std::array<nb::object, 2> pool_token_addresses(nb::handle pool) const {
        return unpack<2>(attr("pool_token_addresses")(pool));
    }
    std::array<nb::object, 2> pool_tokens(nb::handle pool) const {
        return unpack<2>(attr("pool_tokens")(pool));
    }
    TokenPair token_pair(nb::handle pool) const { return {*this, pool_tokens(pool)}; }
    nb::object tick_spacing(nb::handle pool) const { return attr("tick_spacing")(pool); }
    Slot0 slot0(nb::handle pool) const { return Slot0(attr("slot0")(pool)); }
    nb::object liquidity(nb::handle pool) const { return attr("liquidity")(pool); }
    nb::object liquidity_net(nb::handle pool, const Int& tick) const {
        return at(attr("ticks")(pool, tick), 1);
    }

    nb::object nft_position(nb::handle token_id) const {
        return attr("nft_positions")("token_id"_a = token_id);
    }
    /// The liquidity that `owner` holds in the pool itself.
    Int owned_liquidity(nb::handle pool, nb::handle owner, math::TickRange range) const {
        return to_int(attr("pool_positions")(pool, owner, range.lower, range.upper)["liquidity"]);
    }
};

}  // namespace vorn

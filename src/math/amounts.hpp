// Liquidity and token amounts, with the protocol's rounding and without its limits on size.
#pragma once

#include <optional>

#include "math/ticks.hpp"

namespace vorn::math {

/// Raw amounts of a pool's two tokens.
struct Amounts {
    Int token0;
    Int token1;

    bool operator==(const Amounts&) const = default;
    Amounts operator-() const { return {-token0, -token1}; }
    Amounts operator-(const Amounts& other) const {
        return {token0 - other.token0, token1 - other.token1};
    }
};

/// The amount of one token that `liquidity` holds across a whole range.
Int amount0(const Int& liquidity, const PriceRange& range, Round round);
Int amount1(const Int& liquidity, const PriceRange& range, Round round);

/// What `liquidity` holds while the pool stands at `sqrt_price`.
Amounts amounts(const Int& sqrt_price, const Int& liquidity, const PriceRange& range, Round round);

/// What the pool receives (positive) or pays (negative) for a change of liquidity. The bounds may
/// come in either order.
Int amount0_delta(const Int& liquidity_change, PriceRange range);
Int amount1_delta(const Int& liquidity_change, PriceRange range);

/// The real amounts plus those that the liquidity implies outside its range.
Amounts virtual_amounts(const Amounts& real, const Int& liquidity, const PriceRange& range);

/// The liquidity that an amount of one token provides across a whole range.
Int liquidity0(const Int& amount, const PriceRange& range);
Int liquidity1(const Int& amount, const PriceRange& range);

/// The liquidity that the position manager mints for `offer` at `sqrt_price`.
Int liquidity(const Int& sqrt_price, const Amounts& offer, const PriceRange& range);

/// An offer for which the position manager mints at least `liquidity`: the amounts that the
/// liquidity holds, each raised as little as the manager's rounding demands. There is none where
/// prices are so low that it values any amount of token0 at nothing.
std::optional<Amounts> offer_for(const Int& sqrt_price, const Int& liquidity,
                                 const PriceRange& range);

}  // namespace vorn::math

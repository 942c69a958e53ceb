// Recorded events, carried out by the market agent in a pool that agents may have moved.
#pragma once

#include "uniswap.hpp"

namespace vorn::uniswap {

/// Gives the market agent exactly `liquidity` more in a range, for whatever that costs at the
/// present price. None if the position manager cannot mint it at this price.
std::optional<nb::object> add_exact_liquidity(const UniV3Env& env, nb::handle pool,
                                              nb::handle tick_range, const Int& liquidity,
                                              Gas gas = {nb::none(), nb::none()});

/// Adds the recorded liquidity, or logs that it cannot and returns none.
nb::object replay_mint(const UniV3Env& env, nb::handle pool, nb::handle tick_range,
                       const Int& liquidity, Gas gas);

/// Makes the recorded trade, or as much of it as the pool can fill, or logs that it cannot.
void replay_swap(const UniV3Env& env, nb::handle pool, const nb::tuple& trade,
                 nb::handle sqrt_price_limit, Gas gas);

}  // namespace vorn::uniswap

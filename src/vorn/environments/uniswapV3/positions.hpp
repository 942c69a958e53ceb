#pragma once

#include "uniswap.hpp"

namespace vorn::uniswap {

/// Has the position manager take liquidity out of a position, at whatever price.
Receipt remove_liquidity(const UniV3Env& env, nb::handle token_id, const Int& liquidity,
                         nb::handle settings);

/// The liquidity that taking `amounts` out of a position that holds `held` stands for.
///
/// A position reports its amounts rounded up, and those can stand for a little more liquidity than
/// it has, or less. Amounts within the reported ones never ask for more than all of it, and the
/// reported ones themselves ask for all.
Int liquidity_to_withdraw(const Int& sqrt_price, const Amounts& amounts, math::TickRange range,
                          const Int& held);

}  // namespace vorn::uniswap

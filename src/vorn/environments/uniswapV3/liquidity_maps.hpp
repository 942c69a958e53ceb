// Liquidity maps: a pool's net liquidity by tick range, which they write as "lower:upper".
#pragma once

#include "uniswap.hpp"

namespace vorn::uniswap {

/// The integers between the colons.
nb::list decode_tick_range(nb::handle tick_range);

}  // namespace vorn::uniswap

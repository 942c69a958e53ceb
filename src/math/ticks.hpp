// Ticks and square-root prices. A tick t stands for the raw price 1.0001^t, and a square-root price
// is the root of a raw price times 2^96.
#pragma once

#include "math/int.hpp"

namespace vorn::math {

using Tick = std::int64_t;

inline constexpr Tick MAX_TICK = 887272;
inline constexpr Tick MIN_TICK = -MAX_TICK;
/// The bits of a tick's magnitude that enter its price.
inline constexpr unsigned TICK_BITS = 20;
inline const Int Q96 = power_of_two(96);

struct TickRange {
    Tick lower;
    Tick upper;

    auto operator<=>(const TickRange&) const = default;
};

/// The square-root prices between which liquidity is spread.
struct PriceRange {
    Int lower;
    Int upper;
};

/// The square-root price of a tick, to the last bit as the pool contract has it.
Int sqrt_price_at(Tick tick);
PriceRange sqrt_prices_at(TickRange range);

enum class Placement : std::uint8_t { within = 0, below = 1, above = 2 };

/// Where a price lies. The lower bound belongs to the range, the upper one does not.
Placement place(const Int& sqrt_price, const PriceRange& range);

/// The tick of a raw price given as its decimal logarithm. Next to a boundary it may be one off.
double estimate_tick(double log10_price);

/// The decimal logarithm of a raw price, from that of its square-root price.
double log10_price(double log10_sqrt_price);

}  // namespace vorn::math

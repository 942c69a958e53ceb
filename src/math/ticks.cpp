#include "math/ticks.hpp"

#include <array>
#include <cmath>

namespace vorn::math {
namespace {

using boost::multiprecision::uint256_t;

/// For each bit k of a tick, 1.0001^(-2^k / 2) to the nearest 2^-128.
std::array<uint256_t, TICK_BITS> make_factors() {
    constexpr unsigned PRECISION = 384;  // ample: each squaring costs one bit
    constexpr unsigned SURPLUS = PRECISION - 128;

    std::array<uint256_t, TICK_BITS> factors;
    Int exact = sqrt(power_of_two(2 * PRECISION) * 10000 / 10001);
    for (auto& factor : factors) {
        factor = uint256_t((exact + power_of_two(SURPLUS - 1)) >> SURPLUS);
        exact = (exact * exact) >> PRECISION;
    }
    return factors;
}

/// The platform's logarithm, which the estimates follow. A compiler would fold a constant argument
/// with its own exact one, and a tick next to a boundary would come out otherwise.
double platform_log10(double value) {
    const volatile double argument = value;
    return std::log10(argument);
}

/// Floor division of doubles, rounding at the same steps as Python's `//`.
double floor_divide(double a, double b) {
    const double remainder = std::fmod(a, b);
    double quotient = (a - remainder) / b;
    if (remainder != 0 && (remainder < 0) != (b < 0)) quotient -= 1;
    const double floored = std::floor(quotient);
    return quotient - floored > 0.5 ? floored + 1 : floored;
}

}  // namespace

Int sqrt_price_at(Tick tick) {
    static const auto factors = make_factors();

    uint256_t ratio = uint256_t(1) << 128;
    const Tick magnitude = std::abs(tick);
    for (unsigned bit = 0; bit < TICK_BITS; ++bit)
        if ((magnitude >> bit & 1) != 0) ratio = (ratio * factors[bit]) >> 128;
    if (tick > 0) ratio = std::numeric_limits<uint256_t>::max() / ratio;

    constexpr std::uint32_t ROUND_UP = std::numeric_limits<std::uint32_t>::max();
    return (Int(ratio) + ROUND_UP) >> 32;
}

PriceRange sqrt_prices_at(TickRange range) {
    return {sqrt_price_at(range.lower), sqrt_price_at(range.upper)};
}

Placement place(const Int& sqrt_price, const PriceRange& range) {
    if (sqrt_price < range.lower) return Placement::below;
    return sqrt_price < range.upper ? Placement::within : Placement::above;
}

double estimate_tick(double log10_price) {
    return floor_divide(log10_price, platform_log10(1.0001));
}

double log10_price(double log10_sqrt_price) {
    return (2 * log10_sqrt_price) - (192 * platform_log10(2.0));
}

}  // namespace vorn::math

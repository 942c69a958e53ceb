/*
 * Integer division with a chosen rounding direction, and the rounding to multiples built on it.
 */
#include "math/int.hpp"

namespace vorn::math {

Int divide(const Int& a, const Int& b, Round round) {
    if (b == 0) throw DivisionByZero();
    Int quotient;
    Int remainder;
    divide_qr(a, b, quotient, remainder);  // truncates toward zero
    if (remainder == 0) return quotient;

    // The sign comes from the operands, as a quotient truncated to 0 has lost it: -1 / 2 gives 0
    // up and -1 down.
    const bool negative = (a < 0) != (b < 0);
    if (round == Round::up) return negative ? quotient : quotient + 1;
    return negative ? quotient - 1 : quotient;
}

Int floor_to_multiple(const Int& value, const Int& step) { return divide(value, step) * step; }

// Ties go up: with step 10, 15 gives 20 and -15 gives -10.
Int nearest_multiple(const Int& value, const Int& step) {
    const Int size = abs(step);
    return floor_to_multiple(value + size / 2, size);
}

}  // namespace vorn::math

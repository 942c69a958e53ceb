#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <stdexcept>

namespace vorn {

/// An integer of any size.
using Int = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>,
                                          boost::multiprecision::et_off>;

namespace math {

struct DivisionByZero : std::domain_error {
    DivisionByZero() : std::domain_error("integer division or modulo by zero") {}
};

enum class Round : bool { down, up };

inline Int power_of_two(unsigned exponent) { return Int(1) << exponent; }

/// `a / b` rounded toward negative or positive infinity, whatever the signs.
Int divide(const Int& a, const Int& b, Round round = Round::down);

/// `value` less its remainder modulo `step`; the remainder takes the sign of `step`.
Int floor_to_multiple(const Int& value, const Int& step);

/// The multiple of `step` nearest to `value`; of two equally near, the higher.
Int nearest_multiple(const Int& value, const Int& step);

}  // namespace math
}  // namespace vorn

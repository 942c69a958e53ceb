// `vorn.network.block_date`, which the calling module binds as `block_date`.
#pragma once

#include "interop/python.hpp"

namespace vorn {

/// The last block before `date`. A chain's name may follow.
nb::object closest_block_lt(nb::handle date, const auto&... chain) {
    return global("block_date").attr("closest_block_lt")(date, chain...);
}

/// The first and the last block of a date range.
std::array<nb::object, 2> block_span(nb::handle date_range, const auto&... chain) {
    return {closest_block_lt(at(date_range, 0), chain...),
            closest_block_lt(at(date_range, 1), chain...)};
}

}  // namespace vorn

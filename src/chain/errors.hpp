#pragma once

#include <stdexcept>

#include "chain/bytes.hpp"

namespace vorn::chain {

/// A contract refused a message.
struct Revert : std::runtime_error {
    explicit Revert(Bytes data) : std::runtime_error("execution reverted"), data(std::move(data)) {}

    Bytes data;
};

/// A message failed without a contract's say: out of gas, too little ether, a bad instruction.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Bytes that are not the encoding of a value of the expected type.
struct BadEncoding : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace vorn::chain

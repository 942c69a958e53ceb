// Python values to the chain's and back, in the forms that web3 takes and gives.
#pragma once

#include "chain/abi.hpp"
#include "chain/records.hpp"
#include "interop/integers.hpp"

namespace vorn::network {

/// From a text in any letter case, or twenty bytes.
chain::Address to_address(nb::handle value);
/// From bytes or hexadecimal text.
chain::Bytes to_bytes(nb::handle value);
/// From an integer or hexadecimal text; it must fit 256 bits.
Int to_quantity(nb::handle value);

nb::str to_python(const chain::Address& address);

/// Fills in `message` from a transaction's settings. A none counts as absent.
chain::Message with_settings(chain::Message message, nb::handle settings);

/// The tuple of the parameters that an ABI entry lists as "inputs" or "outputs".
chain::abi::Type to_abi_type(nb::handle parameters);
/// Raises a type error or a value error if `value` does not fit.
chain::abi::Value to_abi_value(const chain::abi::Type& type, nb::handle value);
nb::object to_python(const chain::abi::Type& type, const chain::abi::Value& value);

}  // namespace vorn::network

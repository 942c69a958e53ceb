// A simulated chain's receipts, transactions and blocks, as web3 and JSON-RPC spell them.
#pragma once

#include "chain/records.hpp"
#include "interop/backend.hpp"

namespace vorn::network {

/// The receipt as web3 hands it to its caller.
Receipt web3_receipt(const chain::Transaction& transaction);

namespace json {

nb::object number(const Int& value);
nb::object hex(chain::ByteView bytes);
nb::object receipt(const chain::Transaction& transaction);
nb::object transaction(const chain::Transaction& transaction);
nb::object block(const chain::Block& block, bool with_transactions);

}  // namespace json
}  // namespace vorn::network

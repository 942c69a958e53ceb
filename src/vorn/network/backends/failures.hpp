// The chain's failures as the errors that a user of web3 expects.
#pragma once

#include "chain/errors.hpp"
#include "interop/python.hpp"

namespace vorn::network {

/// Raises a `ContractLogicError` with the reason. The contract of `function`, unless that is none,
/// lends the names of its custom errors.
[[noreturn]] void raise_revert(chain::ByteView data, nb::handle function);

[[noreturn]] void raise_transaction_error(const auto&... pieces) {
    raise(imported("vorn.network.errors", "TransactionError"), pieces...);
}

auto translating_failures(nb::handle function, const auto& body) {
    try {
        return body();
    } catch (const chain::Revert& revert) {
        raise_revert(revert.data, function);
    } catch (const chain::Failure& failure) {
        raise_transaction_error(failure.what());
    }
}

}  // namespace vorn::network

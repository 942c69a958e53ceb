// Tokens out of thin air. No real holder is rich at every date, and draining one would distort the
// market, so a fork writes the balances it needs into the token's storage.
#pragma once

#include "chain/chain.hpp"

namespace vorn::chain {

/// Adds `amount` to what `holder` owns of `token`. Throws `Failure` if no one slot holds that.
void credit_token(Chain& chain, const Address& token, const Address& holder, const Int& amount);

/// If `message` asks for the balance of one of the deployment table's reserved token sources, or
/// has it transfer, gives that source a fortune of the token unless it has had one already.
void stock_token_source(Chain& chain, const Message& message);

}  // namespace vorn::chain

#pragma once

#include "chain/records.hpp"
#include "interop/backend.hpp"
#include "owned.hpp"

namespace vorn::network {

/// What a connected backend sends its messages to. They fail with the errors of `chain`.
class Connection {
public:
    virtual ~Connection() = default;

    /// The sender of a transaction that names none.
    virtual chain::Address default_sender() = 0;
    virtual chain::Bytes call(const chain::Message& message) = 0;
    /// `settings` are those that `message` was made from.
    virtual Receipt transact(chain::Message message, const nb::dict& settings) = 0;
    virtual void mine_block() = 0;
    virtual void close() = 0;
};

/// Raises if the backend is not connected.
std::shared_ptr<Connection> connection_of(const Backend& backend);

/// Makes `backend` a connected one.
void attach(const Backend& backend, std::shared_ptr<Connection> connection, nb::handle web3,
            nb::handle start_block);

}  // namespace vorn::network

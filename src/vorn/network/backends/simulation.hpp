#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "chain/chain.hpp"
#include "connection.hpp"
#include "interop/shutdown.hpp"

namespace vorn::network {

/// A chain inside the process, which the script and the JSON-RPC thread use in turns.
class Simulation final : public Connection {
public:
    /// Holds the chain for one thread. The interpreter's lock does not suffice: a fork lets go of
    /// it in mid-transaction while it waits for its node.
    class Turn {
    public:
        explicit Turn(Simulation& simulation);
        ~Turn() { simulation_.holder_ = std::thread::id(); }

        /// Raises once the simulation is closed.
        chain::Chain& chain() const;

    private:
        Simulation& simulation_;
        std::unique_lock<std::mutex> lock_;
        std::optional<shutdown::Hold> hold_;  // from when the lock is taken
    };

    /// Without an origin the chain is a local one. `server` is stopped by `close`.
    Simulation(std::uint64_t chain_id, chain::Clock clock, std::unique_ptr<chain::Origin> origin,
               nb::object server);

    /// The node's own funded accounts.
    static const std::vector<chain::Address>& accounts();

    /// Takes a turn, and makes ready whatever `message` will need of the chain.
    auto run(const chain::Message& message, const auto& body) {
        const Turn turn(*this);
        prepare(turn.chain(), message);
        return body(turn.chain());
    }

    chain::Address default_sender() override { return accounts().front(); }
    chain::Bytes call(const chain::Message& message) override;
    Receipt transact(chain::Message message, const nb::dict& settings) override;
    void mine_block() override;
    void close() override;

private:
    void prepare(chain::Chain& chain, const chain::Message& message) const;

    bool forked_;
    std::unique_ptr<chain::Chain> chain_;
    nb::object server_;
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_;
};

/// The most gas that a message asked of the port may use, as nodes cap theirs: one small request
/// must not hold the process for seconds.
inline constexpr std::uint64_t PORT_GAS_CAP = 50'000'000;

/// The result of a JSON-RPC request. With a `gas_cap`, a call, an estimate or a transaction that
/// names no gas, or more, runs on that much.
nb::object answer(Simulation& simulation, const nb::str& method, nb::handle parameters,
                  std::optional<std::uint64_t> gas_cap = std::nullopt);

}  // namespace vorn::network

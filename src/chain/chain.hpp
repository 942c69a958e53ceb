#pragma once

#include <deque>

#include "chain/machine.hpp"

namespace vorn::chain {

/// Where a chain starts and how fast its time passes: `seconds` for every `blocks`.
struct Clock {
    std::uint64_t start_block;
    std::uint64_t start_time;
    std::uint64_t seconds;
    std::uint64_t blocks;

    std::uint64_t time_of(std::uint64_t block) const {
        return start_time + ((block - start_block) * seconds / blocks);
    }
};

/// A chain with one open block, in which transactions take effect at once. A message that fails
/// throws `Revert`, `Failure` or the origin's error, and changes nothing.
class Chain {
public:
    /// How many blocks keep their transactions. A run of millions must not hold them all.
    static constexpr std::size_t REMEMBERED_BLOCKS = 1024;

    /// Without an origin the chain starts empty.
    Chain(std::uint64_t id, Clock clock, std::unique_ptr<Origin> origin);

    Bytes call(const Message& message, std::vector<StorageRead>* reads = nullptr);
    /// The result lives until the chain next changes.
    const Transaction& transact(Message message);
    /// The least gas, to within a percent, with which `message` succeeds.
    std::uint64_t estimate_gas(const Message& message);
    /// Runs creation code as if it had been given `address`.
    void deploy_at(const Address& address, const Address& deployer, Bytes creation_code);
    void mine_block();

    void save();
    /// Returns to the last save, as often as wanted.
    void restore();

    std::uint64_t id() const { return id_; }
    State& state() { return state_; }
    const Block& open_block() const { return blocks_.back(); }
    std::uint64_t latest_block_number() const { return open_block().number - 1; }
    /// Null for a block or transaction that is not, or no longer, known.
    const Block* find_block(std::uint64_t number) const;
    const Transaction* find_transaction(const Word& hash) const;

private:
    evm::Outcome execute(const Message& message, std::vector<StorageRead>* reads = nullptr);
    bool succeeds(const Message& message, std::uint64_t gas);
    void require_ether(const Address& sender, const Int& wei);
    void apply(const evm::Outcome& outcome);
    const Transaction& record(Message message, std::uint64_t nonce, const evm::Outcome& outcome);

    std::uint64_t id_;
    Clock clock_;
    State state_;
    Machine machine_;
    std::deque<Block> blocks_;  ///< The last one is open.
    std::deque<Block> saved_blocks_;
};

}  // namespace vorn::chain

#pragma once

#include <exception>

#include "chain/records.hpp"
#include "chain/state.hpp"

namespace vorn::chain {

struct StorageRead {
    Address address;
    Word key;
};

/// The EVM, reading from a `State` that it never writes.
class Machine {
public:
    /// Blocks from `first_block` on are simulated; earlier ones are the origin's.
    Machine(State& state, std::uint64_t chain_id, std::uint64_t first_block);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    /// Runs `message` in `block`, and adds the slots it looks at to `reads` if that is given. The
    /// outcome lives until the next run. If the state cannot be read, the state's error is thrown.
    evm::Outcome run(const Message& message, std::uint64_t gas_limit, const Block& block,
                     std::vector<StorageRead>* reads = nullptr);

private:
    template <auto read, typename... Arguments>
    static bool answer(void* context, Arguments... arguments) noexcept;

    void read_account(const Address* address, evm::Account* account);
    void read_storage(const Address* address, const Word* key, Word* value);
    void read_block_hash(std::uint64_t number, Word* hash);

    State& state_;
    std::uint64_t chain_id_;
    std::uint64_t first_block_;
    std::vector<StorageRead>* reads_ = nullptr;
    std::exception_ptr failure_;
    std::unique_ptr<evm::Engine, decltype(&evm::vorn_evm_free)> engine_;
};

}  // namespace vorn::chain

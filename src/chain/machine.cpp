/*
 * Connects the chain's state to the EVM behind a C interface. `run` passes a message in, and while
 * it executes the EVM calls back through `answer` for the accounts, storage and block hashes it
 * needs. An exception from such a read is stored, and `run` throws it again once the EVM has
 * returned.
 */
#include "chain/machine.hpp"

#include <utility>

#include "chain/errors.hpp"

namespace vorn::chain {

/// Exceptions must not unwind through Rust: one waits here until the EVM has returned.
template <auto read, typename... Arguments>
bool Machine::answer(void* context, Arguments... arguments) noexcept {
    // The context is the `this` given to the engine in the constructor, so a machine must stay at
    // its address while the engine lives.
    auto& machine = *static_cast<Machine*>(context);
    try {
        (machine.*read)(arguments...);
        return true;
    } catch (...) {
        machine.failure_ = std::current_exception();
        return false;
    }
}

Machine::Machine(State& state, std::uint64_t chain_id, std::uint64_t first_block)
    : state_(state),
      chain_id_(chain_id),
      first_block_(first_block),
      engine_(
          evm::vorn_evm_new({this, answer<&Machine::read_account>, answer<&Machine::read_storage>,
                             answer<&Machine::read_block_hash>}),
          evm::vorn_evm_free) {
    if (!engine_) throw Failure("the EVM could not be started");
}

evm::Outcome Machine::run(const Message& message, std::uint64_t gas_limit, const Block& block,
                          std::vector<StorageRead>* reads) {
    const evm::Message input{
        .chain_id = chain_id_,
        .block_number = block.number,
        .timestamp = block.timestamp,
        .from = message.from,
        .to = message.to ? &*message.to : nullptr,
        .value = to_word(message.value),
        .data = {message.data.data(), message.data.size()},
        .gas_limit = gas_limit,
        .gas_price = to_word(message.gas_price),
    };
    // Set on each run, null included, so that a list from an earlier call is not written to again.
    reads_ = reads;
    evm::Outcome outcome{};
    evm::vorn_evm_execute(engine_.get(), &input, &outcome);
    // The exchange clears the stored exception; otherwise the next run would throw it again.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return outcome;
}

void Machine::read_account(const Address* address, evm::Account* account) {
    const Account& found = state_.account(*address);
    // The EVM gets a view of these bytes, not a copy, so the state has to keep the code alive
    // while it is in use.
    const Code& code = *found.code;
    *account = {found.balance, found.nonce, code.hash, {code.bytes.data(), code.bytes.size()}};
}

void Machine::read_storage(const Address* address, const Word* key, Word* value) {
    *value = state_.storage(*address, *key);
    // Recorded after the read, so a read that throws is not listed. Repeated reads are listed each
    // time.
    if (reads_ != nullptr) reads_->push_back({*address, *key});
}

void Machine::read_block_hash(std::uint64_t number, Word* hash) {
    *hash = number < first_block_ ? state_.origin_block_hash(number) : block_hash(number);
}

}  // namespace vorn::chain

/*
 * Runs messages on the machine against the chain's state and decides what becomes of the outcome.
 * `execute` turns failed runs into exceptions before anything is applied; `call` then returns only
 * the output, while `transact` charges the fee, applies the changes and records the transaction in
 * the open block. The block list always ends with the open block and has consecutive numbers,
 * which look-ups depend on. Saving and restoring treat the state and the blocks as a pair.
 */
#include "chain/chain.hpp"

#include <algorithm>
#include <ranges>

#include "chain/errors.hpp"

namespace vorn::chain {
namespace {

using evm::Status;

template <typename T>
std::vector<T> to_vector(evm::Slice<T> slice) {
    return {slice.begin(), slice.end()};
}

Failure out_of_gas(std::uint64_t gas) {
    return Failure("out of gas: the transaction needs more than " + std::to_string(gas));
}

/// Nothing is signed here, so a transaction is named after its sender and nonce.
Word transaction_hash(const Address& sender, std::uint64_t nonce) {
    // The nonce fills at most the last eight bytes of the word and the sender covers the first
    // twenty, so neither overwrites the other.
    Word name = to_word(nonce);
    std::ranges::copy(sender, name.begin());
    return keccak(name);
}

Int balance_after(const evm::Outcome& outcome, const Address& sender) {
    const auto* change = std::ranges::find(outcome.accounts, sender, &evm::AccountChange::address);
    return change == outcome.accounts.end() ? 0 : to_int(change->account.balance);
}

Failure too_little_ether(const Address& sender, const Int& balance, const Int& cost) {
    return Failure("insufficient funds for gas * price + value: " + to_checksum(sender) + " has " +
                   balance.str() + " wei and needs " + cost.str());
}

}  // namespace

// The start block is entered as already closed and the next one is opened at once, so there is a
// latest block from the beginning. Starting at 100, block 101 is open, and it is the first whose
// hash does not come from the origin.
Chain::Chain(std::uint64_t id, Clock clock, std::unique_ptr<Origin> origin)
    : id_(id),
      clock_(clock),
      state_(std::move(origin)),
      machine_(state_, id, clock.start_block + 1),
      blocks_{{clock.start_block, clock.start_time}} {
    mine_block();
}

Bytes Chain::call(const Message& message, std::vector<StorageRead>* reads) {
    return to_vector(execute(message, reads).output);
}

const Transaction& Chain::transact(Message message) {
    const Address sender = message.from;
    // A named gas limit must be affordable in full, even if less is used: a value of 5 wei with
    // 21000 gas at price 2 needs 42005 wei.
    if (message.gas) require_ether(sender, message.value + (message.gas_price * *message.gas));
    const auto outcome = execute(message);

    const Int fee = message.gas_price * outcome.gas_used;
    const Int balance = balance_after(outcome, sender);
    // The balance after the run already lacks the value, so it is added back to both figures for
    // the message. Throwing here, before `apply`, leaves the state unchanged.
    if (balance < fee) throw too_little_ether(sender, balance + message.value, fee + message.value);

    // Read before `apply` writes the new nonce, because the transaction is recorded and hashed
    // under the nonce it was sent with.
    const std::uint64_t nonce = state_.account(sender).nonce;
    apply(outcome);
    // The outcome's balance does not include the fee, so it is taken off here, after `apply` has
    // written that balance.
    if (fee != 0) state_.set_balance(sender, balance - fee);
    return record(std::move(message), nonce, outcome);
}

std::uint64_t Chain::estimate_gas(const Message& message) {
    // Refunds, and the gas that each nested call holds back, make a message need more than it uses.
    // The search stays within the gas that the message may use, on which it succeeded.
    const std::uint64_t most = std::min(message.gas.value_or(AMPLE_GAS), AMPLE_GAS);
    // This run throws if the message fails even with all the gas it may use, so the search below
    // starts only for a message that can succeed. From 50000 it would try 50000, 50500, 51005 and
    // so on.
    std::uint64_t enough = execute(message).gas_used;
    while (enough < most && !succeeds(message, enough))
        enough = std::min(most, enough + enough / 100);
    return enough;
}

void Chain::deploy_at(const Address& address, const Address& deployer, Bytes creation_code) {
    // Called as a contract, creation code sets up its own storage and returns the code to keep.
    const Account before = state_.account(address);
    state_.set_code(address, std::move(creation_code));
    try {
        const auto outcome = execute({.from = deployer, .to = address});
        apply(outcome);
        // Comes after `apply`, which keeps the code of an existing account, so that the returned
        // code replaces the creation code.
        state_.set_code(address, to_vector(outcome.output));
    } catch (...) {
        state_.set_account(address, before);
        throw;
    }
}

void Chain::mine_block() {
    const std::uint64_t number = open_block().number + 1;
    blocks_.push_back({number, clock_.time_of(number)});
    // The one extra place is for the open block, which leaves 1024 closed ones. Dropping only from
    // the front keeps the numbers consecutive.
    if (blocks_.size() > REMEMBERED_BLOCKS + 1) blocks_.pop_front();
}

void Chain::save() {
    state_.mark();
    saved_blocks_ = blocks_;
}

void Chain::restore() {
    // There is at least one block at any save, so an empty list means that nothing was saved.
    if (saved_blocks_.empty())
        throw std::logic_error("There is no saved state to load: call save_state first.");
    state_.rewind();
    blocks_ = saved_blocks_;
}

const Block* Chain::find_block(std::uint64_t number) const {
    const std::uint64_t oldest = blocks_.front().number;
    // Numbers are consecutive, so the distance from the oldest is the index: with 100 at the
    // front, block 103 is at 3.
    return number < oldest || number > open_block().number ? nullptr : &blocks_[number - oldest];
}

const Transaction* Chain::find_transaction(const Word& hash) const {
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
        const auto found = std::ranges::find(block->transactions, hash, &Transaction::hash);
        if (found != block->transactions.end()) return &*found;
    }
    return nullptr;
}

evm::Outcome Chain::execute(const Message& message, std::vector<StorageRead>* reads) {
    require_ether(message.from, message.value);
    const std::uint64_t gas = std::min(message.gas.value_or(AMPLE_GAS), AMPLE_GAS);
    const auto outcome = machine_.run(message, gas, open_block(), reads);
    if (outcome.status == Status::success) return outcome;
    if (outcome.status == Status::out_of_gas) throw out_of_gas(gas);

    // Copied before `succeeds` runs the machine again, since the outcome holds only a slice.
    Bytes output = to_vector(outcome.output);
    if (outcome.status != Status::revert) throw Failure(std::string(text_of(output)));
    // A nested call that runs out of gas surfaces as its caller's revert.
    if (gas < AMPLE_GAS && succeeds(message, AMPLE_GAS)) throw out_of_gas(gas);
    throw Revert(std::move(output));
}

bool Chain::succeeds(const Message& message, std::uint64_t gas) {
    return machine_.run(message, gas, open_block()).status == Status::success;
}

void Chain::require_ether(const Address& sender, const Int& wei) {
    // Messages without ether return before the sender's account is looked up.
    if (wei == 0) return;
    const Int balance = to_int(state_.account(sender).balance);
    if (balance < wei) throw too_little_ether(sender, balance, wei);
}

void Chain::apply(const evm::Outcome& outcome) {
    for (const auto& [address, after, created] : outcome.accounts) {
        const Account& before = state_.account(address);
        if (!created && before.balance == after.balance && before.nonce == after.nonce) continue;
        // Code is copied only for a created account; any other goes on sharing the code it has.
        const auto code = created ? std::make_shared<Code>(to_vector(after.code)) : before.code;
        state_.set_account(address, {after.balance, after.nonce, code, before.has_origin_storage});
    }
    for (const auto& [address, key, value] : outcome.storage)
        state_.set_storage(address, key, value);
}

const Transaction& Chain::record(Message message, std::uint64_t nonce,
                                 const evm::Outcome& outcome) {
    Block& block = blocks_.back();
    Transaction transaction{.message = std::move(message),
                            .nonce = nonce,
                            .block_number = block.number,
                            .index = block.transactions.size(),
                            .gas_used = outcome.gas_used,
                            .cumulative_gas_used = outcome.gas_used};
    transaction.hash = transaction_hash(transaction.message.from, nonce);
    // Gas and log numbers run on through the block: if the previous transaction's logs start at 3
    // and it has 2, this one's start at 5.
    if (!block.transactions.empty()) {
        const Transaction& previous = block.transactions.back();
        transaction.cumulative_gas_used += previous.cumulative_gas_used;
        transaction.first_log_index = previous.first_log_index + previous.logs.size();
    }
    if (!transaction.message.to) transaction.created = outcome.created;
    for (const auto& log : outcome.logs)
        transaction.logs.push_back({log.address, to_vector(log.topics), to_vector(log.data)});
    return block.transactions.emplace_back(std::move(transaction));
}

}  // namespace vorn::chain

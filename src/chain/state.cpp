/*
 * Serves accounts, storage slots and block hashes from its own maps and turns to the origin only
 * on a miss, keeping the answer. If the origin throws, nothing is kept and the next read asks
 * again. Changes of balance or code copy the whole account and hand it to `set_account`.
 */
#include "chain/state.hpp"

#include <algorithm>

namespace vorn::chain {

State::Slot State::slot(const Address& address, const Word& key) {
    Slot joined;
    std::ranges::copy(key, std::ranges::copy(address, joined.begin()).out);
    return joined;
}

const Account& State::account(const Address& address) {
    if (const Account* known = accounts_.find(address)) return *known;
    return accounts_.learn(address, origin_ ? origin_->account(address) : Account{});
}

Word State::storage(const Address& address, const Word& key) {
    if (const Word* known = storage_.find(slot(address, key))) return *known;
    // The flag must be true only where an origin exists, as the next line calls it unchecked.
    // Otherwise the slot reads as zero and is not stored.
    if (!account(address).has_origin_storage) return {};
    return storage_.learn(slot(address, key), origin_->storage(address, key));
}

Word State::origin_block_hash(std::uint64_t number) {
    if (!origin_) return {};
    if (!block_hashes_.contains(number)) block_hashes_.emplace(number, origin_->block_hash(number));
    return block_hashes_.at(number);
}

void State::open_account(const Address& address, const Int& wei) {
    accounts_.learn(address, {.balance = to_word(wei)});
}

// Both setters read first, so that a rewind knows the origin's value.

void State::set_account(const Address& address, Account changed) {
    account(address);
    accounts_.write(address, std::move(changed));
}

void State::set_storage(const Address& address, const Word& key, const Word& value) {
    storage(address, key);
    storage_.write(slot(address, key), value);
}

void State::set_balance(const Address& address, const Int& wei) {
    Account changed = account(address);
    changed.balance = to_word(wei);
    set_account(address, std::move(changed));
}

void State::set_code(const Address& address, Bytes code) {
    Account changed = account(address);
    // A new object, because copies of the account kept for a rewind still share the old code.
    changed.code = std::make_shared<Code>(std::move(code));
    set_account(address, std::move(changed));
}

void State::mark() {
    accounts_.mark();
    storage_.mark();
}

// The mark outlives this, so the same state can be restored repeatedly.
void State::rewind() {
    accounts_.rewind();
    storage_.rewind();
}

}  // namespace vorn::chain

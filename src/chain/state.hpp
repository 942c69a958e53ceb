#pragma once

#include <memory>
#include <unordered_map>

#include "chain/bytes.hpp"

namespace vorn::chain {

struct Code {
    explicit Code(Bytes code = {}) : bytes(std::move(code)), hash(keccak(bytes)) {}

    Bytes bytes;
    Word hash;
};

struct Account {
    Word balance{};
    std::uint64_t nonce = 0;
    std::shared_ptr<const Code> code = std::make_shared<Code>();
    /// Whether the origin holds storage for it. A contract made here starts with none.
    bool has_origin_storage = false;
};

/// The network that a fork copies, as of the block at which it was forked.
class Origin {
public:
    virtual ~Origin() = default;

    virtual Account account(const Address& address) = 0;
    virtual Word storage(const Address& address, const Word& key) = 0;
    virtual Word block_hash(std::uint64_t number) = 0;
};

/// A map that can undo all its writes since a mark, in time that depends on the writes alone.
template <typename Key, typename Value>
class RewindableMap {
public:
    const Value* find(const Key& key) const {
        const auto found = values_.find(key);
        return found == values_.end() ? nullptr : &found->second;
    }

    /// Learns the value that `key` has had all along: no rewind forgets it.
    const Value& learn(const Key& key, Value value) { return values_[key] = std::move(value); }

    /// A key that was never learnt counts as having held the default value.
    void write(const Key& key, Value value) {
        Value& current = values_[key];
        if (marked_) at_mark_.try_emplace(key, current);
        current = std::move(value);
    }

    void mark() {
        marked_ = true;
        at_mark_.clear();
    }

    void rewind() {
        for (auto& [key, value] : at_mark_) values_[key] = std::move(value);
        at_mark_.clear();
    }

private:
    std::unordered_map<Key, Value, HashBytes> values_;
    std::unordered_map<Key, Value, HashBytes> at_mark_;
    bool marked_ = false;
};

/// Accounts and their storage. With an origin, whatever is missing is fetched from it, once.
class State {
public:
    explicit State(std::unique_ptr<Origin> origin) : origin_(std::move(origin)) {}

    const Account& account(const Address& address);
    Word storage(const Address& address, const Word& key);
    /// The hash of a block from before the fork; zero without an origin.
    Word origin_block_hash(std::uint64_t number);

    /// Opens an account that the origin is never asked about.
    void open_account(const Address& address, const Int& wei);
    void set_account(const Address& address, Account changed);
    void set_storage(const Address& address, const Word& key, const Word& value);
    void set_balance(const Address& address, const Int& wei);
    void set_code(const Address& address, Bytes code);

    void mark();
    void rewind();

private:
    using Slot = std::array<std::uint8_t, sizeof(Address) + sizeof(Word)>;
    static Slot slot(const Address& address, const Word& key);

    std::unique_ptr<Origin> origin_;
    RewindableMap<Address, Account> accounts_;
    RewindableMap<Slot, Word> storage_;
    std::unordered_map<std::uint64_t, Word> block_hashes_;
};

}  // namespace vorn::chain

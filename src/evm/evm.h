// The C interface of the Rust crate. Every struct here has its twin in src/ffi.rs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::evm {

using Address = std::array<std::uint8_t, 20>;
/// 256 bits, most significant byte first.
using Word = std::array<std::uint8_t, 32>;

template <typename T>
struct Slice {
    const T* data;
    std::size_t size;

    const T* begin() const { return data; }
    const T* end() const { return data + size; }
};

struct Account {
    Word balance;
    std::uint64_t nonce;
    Word code_hash;
    Slice<std::uint8_t> code;
};

/// The state that a message reads. A callback that returns false aborts the message.
struct Host {
    void* context;
    bool (*account)(void* context, const Address* address, Account* account);
    bool (*storage)(void* context, const Address* address, const Word* key, Word* value);
    bool (*block_hash)(void* context, std::uint64_t number, Word* hash);
};

struct Message {
    std::uint64_t chain_id;
    std::uint64_t block_number;
    std::uint64_t timestamp;
    Address from;
    const Address* to;  ///< Null creates a contract.
    Word value;
    Slice<std::uint8_t> data;
    std::uint64_t gas_limit;
    Word gas_price;  ///< Shown to the contracts; charging it is the caller's job.
};

enum class Status : std::uint8_t { success, revert, out_of_gas, failure, host_failure };

struct Log {
    Address address;
    Slice<Word> topics;
    Slice<std::uint8_t> data;
};

struct AccountChange {
    Address address;
    Account account;  ///< Its code is given only if `created`.
    bool created;
};

struct StorageChange {
    Address address;
    Word key;
    Word value;
};

/// What a message did. Its slices live until the engine's next message.
struct Outcome {
    Status status;
    std::uint64_t gas_used;
    Slice<std::uint8_t> output;  ///< For a `failure`, a text that describes it.
    Address created;
    Slice<Log> logs;
    Slice<AccountChange> accounts;
    Slice<StorageChange> storage;
};

struct Engine;

extern "C" {
/// Null if the engine could not be made.
Engine* vorn_evm_new(Host host);
void vorn_evm_free(Engine* engine);
/// Executes `message` and reports its effects without applying them.
void vorn_evm_execute(Engine* engine, const Message* message, Outcome* outcome);
void vorn_evm_keccak(Slice<std::uint8_t> data, Word* hash);
}

}  // namespace vorn::evm

// What goes into a chain and what it keeps of it.
#pragma once

#include "chain/bytes.hpp"

namespace vorn::chain {

/// The gas of a message that names none: room for a swap across 200,000 ticks, yet an endless loop
/// ends within seconds.
inline constexpr std::uint64_t AMPLE_GAS = 10'000'000'000;

struct Message {
    Address from{};
    std::optional<Address> to{};  ///< None creates a contract.
    Bytes data{};
    Int value{};
    std::optional<std::uint64_t> gas{};
    Int gas_price{};
};

struct Log {
    Address address;
    std::vector<Word> topics;
    Bytes data;
};

/// A message that was executed. Failed ones leave no trace.
struct Transaction {
    Message message;
    Word hash{};
    std::uint64_t nonce = 0;
    std::uint64_t block_number = 0;
    std::uint64_t index = 0;
    std::uint64_t gas_used = 0;
    std::uint64_t cumulative_gas_used = 0;
    std::uint64_t first_log_index = 0;
    std::optional<Address> created{};
    std::vector<Log> logs{};
};

struct Block {
    std::uint64_t number;
    std::uint64_t timestamp;
    std::vector<Transaction> transactions{};
};

/// The hash of a simulated block, known from the moment it is opened.
inline Word block_hash(std::uint64_t number) { return recurring_keccak(to_word(number)); }

/// The filter of 2048 bits in which each log marks its address and its topics.
using Bloom = std::array<std::uint8_t, 256>;

void add_to_bloom(Bloom& bloom, const Transaction& transaction);

}  // namespace vorn::chain

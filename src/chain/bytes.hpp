#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evm/evm.h"
#include "math/int.hpp"

namespace vorn::chain {

using evm::Address;
using evm::Word;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

Word keccak(ByteView data);
/// The same hash, remembered: receipts and addresses hash the same few values again and again.
Word recurring_keccak(ByteView data);
ByteView bytes_of(std::string_view text);
std::string_view text_of(ByteView data);

/// Lower-case digits after "0x".
std::string to_hex(ByteView data);
/// Reads whole bytes of hexadecimal digits, with or without "0x".
std::optional<Bytes> from_hex(std::string_view text);

/// An address in the mixed letter case of EIP-55.
std::string to_checksum(const Address& address);

/// `number` must lie between 0 and 2^256 - 1.
Word to_word(const Int& number);
Word to_word(const Address& address);
Int to_int(ByteView big_endian);
/// The last twenty bytes.
Address to_address(const Word& word);

struct HashBytes {
    std::size_t operator()(const auto& bytes) const {
        return std::hash<std::string_view>{}(text_of(bytes));
    }
};

}  // namespace vorn::chain

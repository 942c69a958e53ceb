/*
 * Converts between the forms that bytes take in the chain code: views, hexadecimal text, words,
 * addresses and big integers. Words hold numbers big-endian, with addresses in their last twenty
 * bytes. Hashes and checksummed addresses that recur are kept in tables, one for each thread and
 * each function remembered.
 */
#include "chain/bytes.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace vorn::chain {

Word keccak(ByteView data) {
    Word hash;
    evm::vorn_evm_keccak({data.data(), data.size()}, &hash);
    return hash;
}

namespace {

/// `make(data)`, remembered. A simulation hashes the same few addresses, topics and blocks again
/// and again; they fit many times over in a table, and a table for each thread needs no lock.
template <auto make>
auto remembered(ByteView data) {
    // The transparent hash lets `find` take a view, so a hit builds no string.
    struct Hash : std::hash<std::string_view> {
        using is_transparent = void;
    };
    constexpr std::size_t MOST_REMEMBERED = 1 << 14;
    thread_local std::unordered_map<std::string, decltype(make(data)), Hash, std::equal_to<>> table;

    const std::string_view key = text_of(data);
    if (const auto found = table.find(key); found != table.end()) return found->second;
    // A full table is emptied at once, which bounds its memory. Results are returned by value, so
    // none that was handed out is lost.
    if (table.size() == MOST_REMEMBERED) table.clear();
    return table.emplace(key, make(data)).first->second;
}

std::string checksum_of(ByteView address) {
    std::string text = to_hex(address);
    // EIP-55 hashes the lower-case digits as text, without the "0x".
    const Word hash = keccak(bytes_of(text).subspan(2));
    for (std::size_t i = 0; i < 2 * address.size(); ++i) {
        // Digit `i` answers to half a byte of the hash, the high half for even `i`, and a letter
        // becomes a capital when that half is 8 or more.
        const bool upper = (hash[i / 2] & (i % 2 == 0 ? 0x80 : 0x08)) != 0;
        if (char& digit = text[2 + i]; upper && digit >= 'a') digit -= 'a' - 'A';
    }
    return text;
}

}  // namespace

Word recurring_keccak(ByteView data) { return remembered<keccak>(data); }

ByteView bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view text_of(ByteView data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::string to_hex(ByteView data) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string text(2 + (2 * data.size()), 'x');
    text[0] = '0';
    char* digit = &text[2];
    for (const auto byte : data) {
        *digit++ = DIGITS[byte >> 4];
        *digit++ = DIGITS[byte & 0xf];
    }
    return text;
}

std::optional<Bytes> from_hex(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.size() % 2 != 0) return std::nullopt;

    Bytes data(text.size() / 2);
    const char* digits = text.data();
    for (auto& byte : data) {
        // Both characters must be consumed: "1g" stops after the first and is refused.
        if (std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) return std::nullopt;
        digits += 2;
    }
    return data;
}

std::string to_checksum(const Address& address) { return remembered<checksum_of>(address); }

Word to_word(const Int& number) {
    Word word{};
    // The lowest byte comes out first and is written from the back, so 258 ends the word with 01
    // 02 and the bytes before stay zero.
    export_bits(number, word.rbegin(), 8, /*msv_first=*/false);
    return word;
}

Word to_word(const Address& address) {
    Word word{};
    std::ranges::copy_backward(address, word.end());
    return word;
}

Int to_int(ByteView big_endian) {
    Int number;
    if (!big_endian.empty()) import_bits(number, big_endian.begin(), big_endian.end());
    return number;
}

Address to_address(const Word& word) {
    Address address;
    std::copy(word.end() - address.size(), word.end(), address.begin());
    return address;
}

}  // namespace vorn::chain

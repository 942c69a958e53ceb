#include <cstring>

#include "chain/records.hpp"

namespace vorn::chain {
namespace {

/// The three bits of 2048 that an item sets.
using Marks = std::array<std::uint16_t, 3>;

Marks marks_of(ByteView item) {
    const Word hash = keccak(item);
    Marks marks;
    for (std::size_t i = 0; i < marks.size(); ++i)
        marks[i] = std::uint16_t((hash[2 * i] << 8 | hash[(2 * i) + 1]) % 2048);
    return marks;
}

/// `marks_of(item)`, remembered in a slot that a cheap mix of the item's bytes picks. Receipts mark
/// the same few addresses and topics again and again, and a look-up by the whole of the item's
/// bytes in a general table costs more than the rest of the filter.
Marks remembered_marks(ByteView item) {
    struct Slot {
        Word item{};
        std::size_t size = 0;  ///< none is empty: an empty item is never marked
        Marks marks{};
    };
    constexpr unsigned SLOT_BITS = 10;
    thread_local std::array<Slot, std::size_t{1} << SLOT_BITS> slots;

    if (item.size() > sizeof(Word)) return marks_of(item);
    Word padded{};
    std::copy(item.begin(), item.end(), padded.begin());
    std::uint64_t mix = item.size();
    for (std::size_t i = 0; i < padded.size(); i += sizeof(mix)) {
        std::uint64_t lane = 0;
        std::memcpy(&lane, &padded[i], sizeof(lane));
        mix = (mix ^ lane) * 0x9E3779B97F4A7C15ULL;
    }
    Slot& slot = slots[mix >> (64 - SLOT_BITS)];
    if (slot.size != item.size() || slot.item != padded)
        slot = {.item = padded, .size = item.size(), .marks = marks_of(item)};
    return slot.marks;
}

}  // namespace

void add_to_bloom(Bloom& bloom, const Transaction& transaction) {
    const auto mark = [&](ByteView item) {
        for (const std::uint16_t bit : remembered_marks(item))
            bloom[bloom.size() - 1 - (bit / 8)] |= 1 << bit % 8;
    };
    for (const Log& log : transaction.logs) {
        mark(log.address);
        for (const Word& topic : log.topics) mark(topic);
    }
}

}  // namespace vorn::chain

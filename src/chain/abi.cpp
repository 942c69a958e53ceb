/*
 * Turns the text of ABI types into trees of `Type`, and uses those trees to write values as words
 * and to read them back. Parsing settles in advance how much room each type takes within its
 * parent and whether it is dynamic, and both directions rely on those two facts. A dynamic value
 * leaves only an offset in its parent's head, counted from the start of that parent's items, while
 * a static one sits in the head itself. `Signature` puts a selector, hashed from the canonical
 * type text, in front of an encoded tuple.
 */
#include "chain/abi.hpp"

#include <algorithm>
#include <charconv>

#include "chain/errors.hpp"

namespace vorn::chain::abi {
namespace {

constexpr std::size_t WORD = sizeof(Word);

std::invalid_argument unsupported(std::string_view type) {
    return std::invalid_argument("unsupported ABI type " + std::string(type));
}

/// The number from 1 to `limit` that `digits` spell within `type`.
std::size_t parse_size(std::string_view digits, std::size_t limit, std::string_view type) {
    std::size_t size = 0;
    const char* const end = digits.data() + digits.size();
    // The zero check also catches two cases that the end pointer lets through: no digits at all,
    // and a number too large for `size`, which `from_chars` leaves untouched at 0.
    if (std::from_chars(digits.data(), end, size).ptr != end || size == 0 || size > limit)
        throw unsupported(type);
    return size;
}

Type integer(Kind kind, std::string_view prefix, std::string_view text) {
    const auto digits = text.substr(prefix.size());
    const std::size_t bits = digits.empty() ? 256 : parse_size(digits, 256, text);
    if (bits % 8 != 0) throw unsupported(text);
    // The text is rebuilt with its width because selectors hash it: "uint" has to become
    // "uint256". Bits become bytes, so "uint24" has size 3.
    return {.kind = kind, .text = std::string(prefix) + std::to_string(bits), .size = bits / 8};
}

Type array_of(const Type& item, std::string_view length) {
    constexpr std::size_t LARGEST_HEAD = std::size_t{1} << 32;
    Type array{.kind = Kind::array,
               .text = item.text + "[" + std::string(length) + "]",
               .members = {item},
               .dynamic = true};
    // An empty tuple takes no room, so an array of them could claim any length without data to
    // back it. The check also keeps the division below from dividing by zero.
    if (item.head_size == 0) throw unsupported(array.text);
    if (length.empty()) return array;

    array.kind = Kind::fixed_array;
    // Bounding the length by the item's head keeps the product below within 2^32 bytes: with items
    // of 32 bytes, at most 2^27 of them.
    array.size = parse_size(length, LARGEST_HEAD / item.head_size, array.text);
    array.dynamic = item.dynamic;
    // A static array lies in its parent in full, so "uint8[3]" takes 96 bytes. A dynamic one keeps
    // the default of one word, for its offset.
    if (!array.dynamic) array.head_size = array.size * item.head_size;
    return array;
}

bool all_equal(ByteView bytes, std::uint8_t value) {
    return std::ranges::all_of(bytes, [&](auto byte) { return byte == value; });
}

// Rounds up to whole words: 0 stays 0, 1 becomes 32 and 33 becomes 64.
std::size_t padded(std::size_t size) { return (size + WORD - 1) / WORD * WORD; }

void append(Bytes& data, ByteView bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }

void encode_value(const Type& type, const Value& value, Bytes& data) {
    switch (type.kind) {
        case Kind::bytes:
        case Kind::string:
            append(data, to_word(value.bytes.size()));
            append(data, value.bytes);
            // The new bytes of a resize are zero, which is the padding: 5 bytes of content are
            // followed by 27 zeros.
            return data.resize(data.size() + padded(value.bytes.size()) - value.bytes.size());
        case Kind::array:
            // The length goes first and the items follow as in a tuple. `encode` takes its start
            // after this word, so the items' offsets do not count the length.
            append(data, to_word(value.items.size()));
            [[fallthrough]];
        case Kind::fixed_array:
        case Kind::tuple:
            return encode(type, value, data);
        default:
            return append(data, value.word);
    }
}

// Walks a type and its data together. Each nested value gets a view that runs from its own start
// to the end of the data, and all of them draw on one allowance: 64 bytes of input allow 1024
// bytes of reading, however the offsets are arranged.
class Decoder {
public:
    /// Offsets may point many values at the same bytes, so the work done needs its own bound.
    explicit Decoder(ByteView data) : allowance_(16 * data.size()) {}

    Value items(const Type& type, std::size_t count, ByteView data) {
        Value result;
        // The count may come from the data itself, so the reservation is limited to the words that
        // are present; a false length then fails on reading instead of claiming memory.
        result.items.reserve(std::min(count, data.size() / WORD));
        for (std::size_t i = 0, at = 0; i < count; at += type.item(i++).head_size) {
            const Type& item = type.item(i);
            const ByteView head = from(data, at);
            // An offset counts from the start of these items, not of the whole input, which is why
            // it is applied to `data` and not to `head`.
            result.items.push_back(value(item, item.dynamic ? from(data, number(head)) : head));
        }
        return result;
    }

private:
    Value value(const Type& type, ByteView data) {
        switch (type.kind) {
            case Kind::bytes:
            case Kind::string:
                return {.bytes = bytes(data)};
            case Kind::array:
                return items(type, number(data), from(data, WORD));
            case Kind::fixed_array:
                return items(type, type.size, data);
            case Kind::tuple:
                return items(type, type.members.size(), data);
            default:
                if (const Word found = word(data); type.admits(found)) return {.word = found};
                throw BadEncoding("a value does not fit " + type.text);
        }
    }

    Bytes bytes(ByteView data) {
        const std::size_t size = number(data);
        const ByteView content = take(from(data, WORD), padded(size));
        // Non-zero padding is refused, so that content has only one accepted padding.
        if (!all_equal(content.subspan(size), 0)) throw BadEncoding("the padding is not empty");
        return {content.begin(), content.first(size).end()};
    }

    /// A length or an offset.
    std::size_t number(ByteView data) {
        // Compared as an `Int` before it is narrowed. The limit of 32 bits also keeps later sums,
        // such as the rounding in `padded`, from wrapping.
        const Int found = to_int(word(data));
        if (found > std::numeric_limits<std::uint32_t>::max()) throw too_short();
        return std::size_t(found);
    }

    Word word(ByteView data) {
        Word found;
        std::ranges::copy(take(data, WORD), found.begin());
        return found;
    }

    ByteView take(ByteView data, std::size_t size) {
        if (size > data.size()) throw too_short();
        // Every read of a word or of content passes through here, so this one check bounds the
        // total work.
        if (size > allowance_) throw BadEncoding("its values overlap");
        allowance_ -= size;
        return data.first(size);
    }

    static ByteView from(ByteView data, std::size_t offset) {
        // An offset equal to the size is allowed and gives an empty view; reading a word from that
        // fails in `take`.
        if (offset > data.size()) throw too_short();
        return data.subspan(offset);
    }

    static BadEncoding too_short() { return BadEncoding("the data ends too soon"); }

    std::size_t allowance_;
};

}  // namespace

Type Type::parse(std::string_view text, std::vector<Type> components) {
    // The last bracket belongs to the outermost array: "uint8[2][]" is a dynamic array whose items
    // are "uint8[2]". The components travel down until the "tuple" at the core takes them.
    if (const auto open = text.rfind('['); text.ends_with(']') && open != std::string_view::npos) {
        const auto length = text.substr(open + 1, text.size() - open - 2);
        return array_of(parse(text.substr(0, open), std::move(components)), length);
    }
    if (text == "tuple") return tuple(std::move(components));
    if (text == "address") return {.kind = Kind::address, .text = "address", .size = 20};
    if (text == "bool") return {.kind = Kind::boolean, .text = "bool", .size = 1};
    if (text == "string") return {.kind = Kind::string, .text = "string", .dynamic = true};
    if (text == "bytes") return {.kind = Kind::bytes, .text = "bytes", .dynamic = true};
    if (text.starts_with("uint")) return integer(Kind::unsigned_integer, "uint", text);
    if (text.starts_with("int")) return integer(Kind::signed_integer, "int", text);
    if (!text.starts_with("bytes")) throw unsupported(text);
    const std::size_t size = parse_size(text.substr(std::string_view("bytes").size()), WORD, text);
    return {.kind = Kind::fixed_bytes, .text = std::string(text), .size = size};
}

Type Type::tuple(std::vector<Type> members) {
    Type type{.kind = Kind::tuple, .text = "(", .members = std::move(members), .head_size = 0};
    for (const Type& member : type.members) {
        if (type.text.size() > 1) type.text += ',';
        type.text += member.text;
        type.dynamic = type.dynamic || member.dynamic;
        type.head_size += member.head_size;
    }
    type.text += ')';
    // The sum of the members' heads counts only for a static tuple: "(uint256,bool)" takes 64
    // bytes in its parent, but "(uint256,string)" takes 32, for its offset.
    if (type.dynamic) type.head_size = WORD;
    return type;
}

bool Type::admits(const Word& word) const {
    // Fixed bytes stand at the left of their word, so the unused bytes are those after them. The
    // other one-word types stand at the right and are checked below.
    if (kind == Kind::fixed_bytes) return all_equal(ByteView(word).subspan(size), 0);
    if (kind == Kind::boolean && word.back() > 1) return false;
    // The unused bytes must repeat the sign: an "int8" whose last byte is 0xff needs 31 more bytes
    // of 0xff before it, while 0x7f needs zeros.
    const bool negative = kind == Kind::signed_integer && word[WORD - size] >= 0x80;
    return all_equal(ByteView(word).first(WORD - size), negative ? 0xff : 0);
}

// Works in two passes: the first writes all heads, with an empty word for each dynamic item, and
// the second appends the dynamic contents and fills in those words. For "(uint256,string)" the
// heads take 64 bytes, so the string's offset is 64. A tuple's value must not have more items than
// the type has members.
void encode(const Type& tuple, const Value& value, Bytes& data) {
    // Offsets count from here, so whatever `data` already holds, such as a selector, does not
    // shift them.
    const std::size_t start = data.size();
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (tuple.item(i).dynamic)
            append(data, Word{});  // its offset, once that is known
        else
            encode_value(tuple.item(i), value.items[i], data);
    }
    for (std::size_t i = 0, at = start; i < value.items.size(); at += tuple.item(i++).head_size) {
        if (!tuple.item(i).dynamic) continue;
        // The offset has to be written before the content is appended, while the size of `data`
        // still marks where that content will begin.
        std::ranges::copy(to_word(data.size() - start), &data[at]);
        encode_value(tuple.item(i), value.items[i], data);
    }
}

Value decode(const Type& tuple, ByteView data) {
    return Decoder(data).items(tuple, tuple.members.size(), data);
}

Signature::Signature(std::string_view name, Type inputs, Type outputs)
    : name(name), inputs(std::move(inputs)), outputs(std::move(outputs)) {
    // `this->` is needed for the inputs: the parameter of the same name has already been moved
    // from.
    const Word hash = keccak(bytes_of(this->name + this->inputs.text));
    std::copy_n(hash.begin(), selector.size(), selector.begin());
}

Bytes Signature::encode(const Value& arguments) const {
    Bytes data;
    data.reserve(selector.size() + inputs.head_size);
    append(data, selector);
    abi::encode(inputs, arguments, data);
    return data;
}

bool Signature::matches(ByteView data) const {
    return text_of(data).starts_with(text_of(selector));
}

// The data must hold at least the four bytes of the selector; `matches` returns false for anything
// shorter, so ask it first.
Value Signature::decode_arguments(ByteView data) const {
    return decode(inputs, data.subspan(selector.size()));
}

}  // namespace vorn::chain::abi

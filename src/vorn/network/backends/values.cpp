/*
 * Turns Python values into the chain's words, bytes, messages and ABI values, and ABI values back
 * into Python's. `to_abi_type` makes one tuple type of a parameter list; `to_abi_value` and
 * `to_python` then walk such a type together with a value and call themselves for the items of
 * tuples and arrays. Both rely on the same layout: single words in `word`, bytes and strings in
 * `bytes`, composites in `items`. The address texts that `to_python` remembers are shared by its
 * callers, who must hold the interpreter's lock.
 */
#include "values.hpp"

#include <unordered_map>

#include "chain/errors.hpp"

namespace vorn::network {
namespace {

using chain::Word;
using chain::abi::Kind;
using chain::abi::Type;
using chain::abi::Value;

// One more than the largest word. It bounds the integers, and adding or subtracting it converts to
// and from two's complement.
const Int WORD_LIMIT = math::power_of_two(256);

[[noreturn]] void misfit(PyObject* error, nb::handle value, std::string_view type) {
    raise(error, nb::repr(value), " does not fit the type ", type);
}

/// Integers of other libraries count, such as numpy's; a boolean is surely a mistake.
Int to_integer(nb::handle value, std::string_view type) {
    // A Python boolean is an integer too and would pass the index check, so it needs a test of its
    // own. A float has no index and is refused, even a whole one such as 1.0.
    if (nb::isinstance<nb::bool_>(value) || PyIndex_Check(value.ptr()) == 0)
        misfit(PyExc_TypeError, value, type);
    return to_int(nb::int_(value));
}

Word integer_word(const Type& type, nb::handle value) {
    const Int number = to_integer(value, type.text);
    // Within this bound, the sum below cannot be negative: -1 becomes 2**256 - 1, whose first byte
    // is 0xff.
    if (abs(number) < WORD_LIMIT) {
        const Word word = chain::to_word(number < 0 ? number + WORD_LIMIT : number);
        // The sign must survive the conversion. For an int256, 2**255 starts with 0x80 and would
        // read as negative, so it is refused; so is -1 for any unsigned type, which never reads as
        // negative.
        const bool reads_negative = type.kind == Kind::signed_integer && word[0] >= 0x80;
        if (reads_negative == (number < 0) && type.admits(word)) return word;
    }
    misfit(PyExc_ValueError, value, type.text);
}

Word fixed_bytes_word(const Type& type, nb::handle value) {
    const auto bytes = to_bytes(value);
    // A value that is too short is refused, not padded. One that fits fills the word from the
    // left, so four bytes take `word[0]` to `word[3]` and zeros follow.
    if (bytes.size() != type.size) misfit(PyExc_ValueError, value, type.text);
    Word word{};
    std::ranges::copy(bytes, word.begin());
    return word;
}

// A dictionary will do for a tuple only, since arrays have no member names. Text is refused and
// not taken apart into characters.
nb::tuple items_of(const Type& type, nb::handle value) {
    if (nb::isinstance<nb::tuple>(value) || nb::isinstance<nb::list>(value))
        return nb::tuple(value);
    if (type.kind != Kind::tuple || !nb::isinstance<nb::dict>(value))
        misfit(PyExc_TypeError, value, type.text);

    nb::list members;
    // The type sets the order, not the dictionary. A missing member raises Python's `KeyError`.
    for (const Type& member : type.members) members.append(value[nb::cast(member.name)]);
    return nb::tuple(members);
}

Value composite_value(const Type& type, nb::handle value) {
    const nb::tuple items = items_of(type, value);
    const std::size_t expected = type.kind == Kind::tuple ? type.members.size() : type.size;
    // Tuples and arrays of fixed size need the exact count; only a dynamic array takes any number
    // of items, even none.
    if (type.kind != Kind::array && items.size() != expected)
        misfit(PyExc_ValueError, value, type.text);

    Value result;
    result.items.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        result.items.push_back(to_abi_value(type.item(i), items[i]));
    return result;
}

nb::object to_text(chain::ByteView utf8) {
    try {
        return nb::bytes(utf8.data(), utf8.size()).attr("decode")();
    } catch (const nb::python_error& error) {
        // Only bad UTF-8 is the fault of the encoded data. Any other Python error, such as a lack
        // of memory, passes through unchanged.
        if (!error.matches(PyExc_UnicodeDecodeError)) throw;
        throw chain::BadEncoding("a string is not UTF-8");
    }
}

std::vector<Type> member_types(nb::handle parameters) {
    std::vector<Type> types;
    for (const auto parameter : parameters) {
        // Only tuples list components. For other types the empty default ends the recursion.
        const auto components = member_types(parameter.attr("get")("components", nb::tuple()));
        types.push_back(Type::parse(utf8(parameter["type"]), components));
        types.back().name = utf8(text(parameter.attr("get")("name", "")));
    }
    return types;
}

}  // namespace

chain::Address to_address(nb::handle value) {
    const auto bytes = to_bytes(value);
    chain::Address address;
    if (bytes.size() != address.size()) misfit(PyExc_ValueError, value, "address");
    std::ranges::copy(bytes, address.begin());
    return address;
}

chain::Bytes to_bytes(nb::handle value) {
    // Text is read as hexadecimal and never encoded: "0x6162" and b"ab" both give the bytes 0x61
    // and 0x62.
    if (std::string_view digits; nb::try_cast(value, digits)) {
        if (auto bytes = chain::from_hex(digits)) return std::move(*bytes);
        raise(PyExc_ValueError, nb::repr(value), " is not hexadecimal");
    }
    if (!nb::isinstance<nb::bytes>(value) && !nb::isinstance<nb::bytearray>(value))
        raise(PyExc_TypeError, "Expected bytes or hexadecimal text, got ", nb::repr(value));
    const nb::bytes bytes(value);
    // The end comes from the size, so zero bytes within the value do not cut it short.
    return {bytes.c_str(), bytes.c_str() + bytes.size()};
}

Int to_quantity(nb::handle value) {
    const bool is_text = nb::isinstance<nb::str>(value);
    // With base 0 the prefix decides: "0x10" is 16, but "10" is ten. The range check comes after,
    // so it holds for texts such as "-0x1" as well.
    Int number =
        is_text ? to_int(nb::handle(&PyLong_Type)(value, 0)) : to_integer(value, "uint256");
    if (number < 0 || number >= WORD_LIMIT) misfit(PyExc_ValueError, value, "uint256");
    return number;
}

nb::str to_python(const chain::Address& address) {
    // Receipts name the same few addresses again and again, and making the text costs more than
    // finding it. Strings are immutable, so all may share one. The interpreter's lock guards them.
    constexpr std::size_t MOST_REMEMBERED = 1 << 12;
    static std::unordered_map<chain::Address, nb::handle, chain::HashBytes> texts;
    if (const auto found = texts.find(address); found != texts.end())
        return nb::borrow<nb::str>(found->second);
    nb::str text(chain::to_checksum(address).c_str());
    // The map holds bare handles, so `forever` must keep each text alive. Once 4096 are remembered
    // none is dropped, and further addresses get a new text each time.
    if (texts.size() < MOST_REMEMBERED) texts.emplace(address, forever(nb::borrow(text)));
    return text;
}

chain::Message with_settings(chain::Message message, nb::handle settings) {
    if (settings.is_none()) return message;
    std::optional<Int> gas_price;
    std::optional<Int> fee_cap;
    for (const auto [key, value] : expect<nb::dict>(settings)) {
        std::string_view name;
        // Names that no line below knows are passed over without an error.
        if (value.is_none() || !nb::try_cast(key, name)) continue;

        if (name == "from") message.from = to_address(value);
        if (name == "value") message.value = to_quantity(value);
        // The limit applies before the value is narrowed to 64 bits; otherwise 2**64 would turn
        // into no gas at all.
        if (name == "gas")
            message.gas = std::uint64_t(std::min<Int>(to_quantity(value), chain::AMPLE_GAS));
        // There is no base fee, so a priority fee is the whole price.
        if (name == "gasPrice" || name == "maxPriorityFeePerGas") gas_price = to_quantity(value);
        if (name == "maxFeePerGas") fee_cap = to_quantity(value);
    }
    // Done after the loop, as the settings may come in any order. A price of 5 under a cap of 3
    // gives 3; a cap alone leaves the message's price as it was.
    if (gas_price) message.gas_price = std::min(*gas_price, fee_cap.value_or(*gas_price));
    return message;
}

Type to_abi_type(nb::handle parameters) { return Type::tuple(member_types(parameters)); }

Value to_abi_value(const Type& type, nb::handle value) {
    switch (type.kind) {
        case Kind::unsigned_integer:
        case Kind::signed_integer:
            return {.word = integer_word(type, value)};
        case Kind::address:
            return {.word = chain::to_word(to_address(value))};
        case Kind::boolean:
            // Only a real boolean will do: 0 and 1 are refused.
            if (!nb::isinstance<nb::bool_>(value)) misfit(PyExc_TypeError, value, type.text);
            return {.word = chain::to_word(int(truth(value)))};
        case Kind::fixed_bytes:
            return {.word = fixed_bytes_word(type, value)};
        case Kind::bytes:
            return {.bytes = to_bytes(value)};
        case Kind::string:
            if (!nb::isinstance<nb::str>(value)) misfit(PyExc_TypeError, value, type.text);
            // Encoded first, because `to_bytes` would read the text itself as hexadecimal.
            return {.bytes = to_bytes(value.attr("encode")())};
        default:
            return composite_value(type, value);
    }
}

nb::object to_python(const Type& type, const Value& value) {
    switch (type.kind) {
        case Kind::unsigned_integer:
            return vorn::to_python(chain::to_int(value.word));
        case Kind::signed_integer:
            // A first bit of one means a negative number: a word of 0xff bytes is 2**256 - 1, less
            // 2**256, which is -1.
            return vorn::to_python(chain::to_int(value.word) -
                                   (value.word[0] >= 0x80 ? WORD_LIMIT : 0));
        case Kind::address:
            return to_python(chain::to_address(value.word));
        case Kind::boolean:
            return nb::bool_(value.word.back() != 0);
        case Kind::fixed_bytes:
            return nb::bytes(value.word.data(), type.size);
        case Kind::bytes:
            return nb::bytes(value.bytes.data(), value.bytes.size());
        case Kind::string:
            return to_text(value.bytes);
        default:
            nb::list items;
            for (std::size_t i = 0; i < value.items.size(); ++i)
                items.append(to_python(type.item(i), value.items[i]));
            // Tuples come back as Python tuples, and arrays of either kind as lists.
            if (type.kind == Kind::tuple) return nb::tuple(items);
            return items;
    }
}

}  // namespace vorn::network

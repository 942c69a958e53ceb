// The contract ABI: how arguments and results are laid out in words.
#pragma once

#include "chain/bytes.hpp"

namespace vorn::chain::abi {

enum class Kind : std::uint8_t {
    unsigned_integer,
    signed_integer,
    address,
    boolean,
    fixed_bytes,
    bytes,
    string,
    fixed_array,
    array,
    tuple,
};

struct Type {
    Kind kind;
    std::string text;             ///< As in a signature: "uint24", "(address,bool)[]".
    std::size_t size = 0;         ///< Bytes of an integer or fixed bytes; items of a fixed array.
    std::vector<Type> members{};  ///< Of a tuple; for an array, the one type of its items.
    std::string name{};           ///< Of the parameter or struct member, if it has one.
    bool dynamic = false;
    std::size_t head_size = sizeof(Word);  ///< The room it takes within its parent.

    /// Reads a type as ABI files write it; `components` are the members of a "tuple".
    static Type parse(std::string_view text, std::vector<Type> components = {});
    static Type tuple(std::vector<Type> members);

    const Type& item(std::size_t index) const { return members[kind == Kind::tuple ? index : 0]; }

    /// Whether a word is a value of this one-word type, its unused bytes included.
    bool admits(const Word& word) const;
};

/// A value, in whichever of the three fields its type calls for.
struct Value {
    Word word{};
    Bytes bytes{};
    std::vector<Value> items{};
};

/// Appends the encoding of a tuple's value to `data`.
void encode(const Type& tuple, const Value& value, Bytes& data);

/// Reads a tuple's value from data that may be hostile. Throws `BadEncoding`.
Value decode(const Type& tuple, ByteView data);

/// A function or an error of a contract.
struct Signature {
    Signature(std::string_view name, Type inputs, Type outputs = Type::tuple({}));

    /// The selector followed by the arguments.
    Bytes encode(const Value& arguments) const;
    /// Whether `data` starts with the selector.
    bool matches(ByteView data) const;
    /// The arguments after a matching selector.
    Value decode_arguments(ByteView data) const;

    std::string name;
    Type inputs;
    Type outputs;
    std::array<std::uint8_t, 4> selector{};
};

}  // namespace vorn::chain::abi

/*
 * Turns the data of a reverted execution into the exception that web3 would raise for it.
 * `raise_revert` tries the possible forms in turn: no data, a reason string, a panic code, and
 * last the custom errors in the ABI of the called function's contract. Data that does not fit one
 * form yields no arguments and falls through to the next, so the order of the tests decides the
 * exception's type.
 */
#include "failures.hpp"

#include <map>

#include "values.hpp"

namespace vorn::network {
namespace {

using chain::abi::Signature;
using chain::abi::Type;

// The two errors that Solidity itself raises: the first carries the text of `require` or `revert`,
// the second the code of a failed built-in check.
const Signature ERROR("Error", Type::tuple({Type::parse("string")}));
const Signature PANIC("Panic", Type::tuple({Type::parse("uint256")}));

/// The arguments, if `data` is a well-formed instance of `error`.
std::optional<nb::object> arguments_of(const Signature& error, chain::ByteView data) {
    if (!error.matches(data)) return std::nullopt;
    // Data can match the error and still be cut short or malformed. That counts as no match here,
    // so the failure to decode does not hide the revert itself.
    try {
        return to_python(error.inputs, error.decode_arguments(data));
    } catch (const chain::BadEncoding&) {
        return std::nullopt;
    }
}

// A code of 0x11 gives "Panic error 0x11: arithmetic overflow or underflow". The format pads to
// two digits, so 1 reads 0x01.
nb::str describe_panic(nb::handle code) {
    static const std::map<Int, const char*> causes = {
        {0x01, "an assertion failed"},       {0x11, "arithmetic overflow or underflow"},
        {0x12, "division by zero"},          {0x21, "a value is outside its enumeration"},
        {0x31, "pop from an empty array"},   {0x32, "an index is out of bounds"},
        {0x41, "too much memory allocated"},
    };
    const auto cause = causes.find(to_int(code));
    return text(nb::str("Panic error {:#04x}: ").format(code),
                cause == causes.end() ? "the contract is broken" : cause->second);
}

// If `function` is none it has no `contract_abi`, so the loop sees an empty tuple and the raw data
// is shown in hexadecimal.
nb::str describe_custom_error(chain::ByteView data, nb::handle function) {
    for (const auto entry : nb::getattr(function, "contract_abi", nb::tuple())) {
        if (!equals(entry.attr("get")("type"), "error")) continue;
        const Signature error(utf8(entry["name"]), to_abi_type(entry["inputs"]));
        if (const auto arguments = arguments_of(error, data)) return text(error.name, *arguments);
    }
    return text("custom error ", chain::to_hex(data));
}

}  // namespace

void raise_revert(chain::ByteView data, nb::handle function) {
    const auto error = [&](const char* type, const auto&... reason) {
        const auto message = text("execution reverted", reason...);
        return imported("web3.exceptions", type)(message, "data"_a = chain::to_hex(data));
    };
    if (data.empty()) raise(error("ContractLogicError"));
    if (const auto reason = arguments_of(ERROR, data))
        raise(error("ContractLogicError", ": ", at(*reason, 0)));
    if (const auto code = arguments_of(PANIC, data))
        raise(error("ContractPanicError", ": ", describe_panic(at(*code, 0))));
    raise(error("ContractCustomError", ": ", describe_custom_error(data, function)));
}

}  // namespace vorn::network

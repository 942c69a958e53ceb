#include "chain/tokens.hpp"

#include "chain/abi.hpp"
#include "chain/errors.hpp"

namespace vorn::chain {
namespace {

using abi::Type;

const abi::Signature BALANCE_OF("balanceOf", Type::tuple({Type::parse("address")}),
                                Type::tuple({Type::parse("uint256")}));
const abi::Signature TRANSFER("transfer",
                              Type::tuple({Type::parse("address"), Type::parse("uint256")}));

/// The reserved sources are the addresses that start with these bytes.
constexpr std::string_view SOURCE_PREFIX = "vorn token source";

/// The sizes of a fortune to try, in bits. Some tokens keep a balance in 104 bits, or in 96.
constexpr std::array<unsigned, 3> FORTUNE_BITS = {128, 102, 94};

/// None if `token` does not answer like one.
std::optional<Int> balance_of(Chain& chain, const Address& token, const Address& holder,
                              std::vector<StorageRead>* reads = nullptr) {
    const Message question{.to = token, .data = BALANCE_OF.encode({.items = {{to_word(holder)}}})};
    try {
        return to_int(abi::decode(BALANCE_OF.outputs, chain.call(question, reads)).items[0].word);
    } catch (const Revert&) {
        return std::nullopt;
    } catch (const BadEncoding&) {
        return std::nullopt;
    }
}

/// Tries each slot that `balanceOf` reads, and keeps the write that it reports back.
bool try_credit(Chain& chain, const Address& token, const Address& holder, const Int& amount) {
    std::vector<StorageRead> reads;
    const auto before = balance_of(chain, token, holder, &reads);
    if (!before) return false;

    State& state = chain.state();
    // A proxy reads its own slots first: the balance is most likely the last.
    for (auto slot = reads.rbegin(); slot != reads.rend(); ++slot) {
        const Word original = state.storage(slot->address, slot->key);
        const Int raised = to_int(original) + amount;
        if (raised >= math::power_of_two(256)) continue;

        state.set_storage(slot->address, slot->key, to_word(raised));
        try {
            if (balance_of(chain, token, holder) == *before + amount) return true;
        } catch (...) {
            state.set_storage(slot->address, slot->key, original);
            throw;
        }
        state.set_storage(slot->address, slot->key, original);
    }
    return false;
}

Failure cannot_credit(const Address& token) {
    return Failure("cannot write a balance of the token at " + to_checksum(token) +
                   ": if it exists at this block, list real holders as its \"sources\" in "
                   "deployments.json");
}

std::optional<Address> reserved_source_in(const Message& message) {
    const bool asks = BALANCE_OF.matches(message.data) &&
                      message.data.size() == BALANCE_OF.selector.size() + sizeof(Word);
    if (!asks && !TRANSFER.matches(message.data)) return std::nullopt;

    Address holder = message.from;
    if (asks) std::copy(message.data.end() - holder.size(), message.data.end(), holder.begin());
    if (!text_of(holder).starts_with(SOURCE_PREFIX)) return std::nullopt;
    return holder;
}

}  // namespace

void credit_token(Chain& chain, const Address& token, const Address& holder, const Int& amount) {
    if (!try_credit(chain, token, holder, amount)) throw cannot_credit(token);
}

void stock_token_source(Chain& chain, const Message& message) {
    const auto source = reserved_source_in(message);
    if (!source || !message.to) return;

    // The note that it was done lies in the source's own storage, to be rewound with the balance.
    const Address& token = *message.to;
    if (chain.state().storage(*source, to_word(token)) != Word{}) return;
    for (const unsigned bits : FORTUNE_BITS) {
        if (try_credit(chain, token, *source, math::power_of_two(bits)))
            return chain.state().set_storage(*source, to_word(token), to_word(1));
    }
    throw cannot_credit(token);
}

}  // namespace vorn::chain

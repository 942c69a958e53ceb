// The limit that the library is measured against: revm alone, with no Python, ABI coding or
// receipts.
#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <chrono>

#include "chain/chain.hpp"

namespace vorn::bench {
namespace {

namespace nb = nanobind;

chain::ByteView view(const nb::bytes& bytes) {
    return chain::bytes_of({bytes.c_str(), bytes.size()});
}

nb::bytes to_python(chain::ByteView bytes) { return nb::bytes(bytes.data(), bytes.size()); }

// Goes through a number, so a byte string shorter than a word is padded with zeros on the left and
// an empty one gives zero: the single byte 05 becomes a word that ends in 05.
chain::Word to_word(const nb::bytes& bytes) { return chain::to_word(chain::to_int(view(bytes))); }

/// The state of one of the library's chains, read through a Python object.
class CopiedState final : public chain::Origin {
public:
    // The Python object must offer `code(address)` and `storage(address, key)`, both returning
    // something that converts to bytes. Addresses and keys reach it as big-endian bytes.
    explicit CopiedState(nb::object source) : source_(std::move(source)) {}

    // Only the code is taken from Python; the balance and nonce keep their defaults.
    chain::Account account(const chain::Address& address) override {
        const nb::bytes code(source_.attr("code")(to_python(address)));
        const auto bytes = view(code);
        return {.code = std::make_shared<chain::Code>(chain::Bytes(bytes.begin(), bytes.end())),
                .has_origin_storage = true};
    }

    chain::Word storage(const chain::Address& address, const chain::Word& key) override {
        return to_word(nb::bytes(source_.attr("storage")(to_python(address), to_python(key))));
    }

    chain::Word block_hash(std::uint64_t /*number*/) override { return {}; }

private:
    nb::object source_;
};

/// Messages, to be run any number of times from one state.
class Script {
public:
    // The chain opens the block after `block`, so with 100 the first message runs in block 101 at
    // the earliest. Saving here gives `run` a state to restore from its first call on.
    Script(nb::object state, std::uint64_t block, std::uint64_t time, std::uint64_t block_seconds)
        : chain_(1, {block, time, block_seconds, 1},
                 std::make_unique<CopiedState>(std::move(state))) {
        chain_.save();
    }

    void add(std::uint64_t block, const nb::bytes& from, const nb::bytes& to, const nb::bytes& data,
             bool is_transaction) {
        const auto bytes = view(data);
        const chain::Message message{.from = chain::to_address(to_word(from)),
                                     .to = chain::to_address(to_word(to)),
                                     .data = {bytes.begin(), bytes.end()}};
        steps_.push_back({block, message, is_transaction});
    }

    /// The seconds that each message takes to execute. Keeping its effects is not counted.
    std::vector<double> run() {
        using Clock = std::chrono::steady_clock;
        chain_.restore();
        std::vector<double> seconds;
        // Blocks only move forward: a step whose block lies behind the open one runs in the open
        // one. Steps should therefore be added in block order.
        for (const auto& [block, message, is_transaction] : steps_) {
            while (chain_.open_block().number < block) chain_.mine_block();
            const auto start = Clock::now();
            chain_.call(message);
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            // `call` throws its effects away, so a transaction is executed a second time, outside
            // the clock, for later steps to see what it changed.
            if (is_transaction) chain_.transact(message);
        }
        return seconds;
    }

private:
    struct Step {
        std::uint64_t block;
        chain::Message message;
        bool is_transaction;
    };

    chain::Chain chain_;
    std::vector<Step> steps_;
};

}  // namespace
}  // namespace vorn::bench

NB_MODULE(bare_evm, module) {
    namespace nb = nanobind;
    using vorn::bench::Script;
    // The methods are bound without releasing the GIL, which `CopiedState` needs when a run calls
    // back into Python.
    nb::class_<Script>(module, "Script")
        .def(nb::init<nb::object, std::uint64_t, std::uint64_t, std::uint64_t>())
        .def("add", &Script::add)
        .def("run", &Script::run);
}

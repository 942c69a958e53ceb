// The live backend: the node at `RPC_URL` itself.
#include <chrono>

#include "backends.hpp"
#include "failures.hpp"
#include "interop/block_date.hpp"
#include "interop/node.hpp"
#include "records.hpp"
#include "values.hpp"

namespace vorn::network {
namespace {

// The default of the `PATIENCE` attribute. `connect` reads the attribute, not this constant, so a
// change to it takes effect at the next connection.
constexpr int PATIENCE_SECONDS = 120;
constexpr double POLL_SECONDS = 0.1;
// Each attempt adds a quarter, so four raise an estimate to about 2.44 times its size at most.
constexpr int GAS_ATTEMPTS = 4;

// `to` and `gas` are left out when unset, not sent as null: a message without `to` creates a
// contract, and one without `gas` leaves the limit to the node.
nb::dict to_json(const chain::Message& message) {
    nb::dict fields;
    fields["from"] = to_python(message.from);
    if (message.to) fields["to"] = to_python(*message.to);
    fields["data"] = json::hex(message.data);
    fields["value"] = json::number(message.value);
    if (message.gas) fields["gas"] = json::number(*message.gas);
    return fields;
}

/// Throws the revert that a node's error reports, if it reports one.
void throw_if_revert(nb::handle error) {
    // Returns normally if the message does not speak of a revert, in upper or lower case, so the
    // caller must raise its own error afterwards.
    const auto message = text(error.attr("get")("message"));
    if (!contains(message.attr("lower")(), "revert"_s)) return;

    std::string_view digits;
    const nb::object data = error.attr("get")("data");
    // `data` may be absent, something other than a string, or not hexadecimal. In these cases
    // there are no bytes to decode a reason from, and the node's own message serves as the reason
    // below. `digits` is a view into `data`, which must outlive it.
    if (const auto bytes = nb::try_cast(data, digits) ? chain::from_hex(digits) : std::nullopt)
        throw chain::Revert(*bytes);
    raise(imported("web3.exceptions", "ContractLogicError"), message);
}

// Passes messages on to a real node. Raw requests go through `node_`, where the error in a
// response can be inspected, while accounts and receipts come from web3's `eth`. Reverts leave as
// `chain::Revert`, which `translating_failures` turns into web3's exceptions, unless the node gave
// no data for them.
class LiveNetwork final : public Connection {
public:
    LiveNetwork(Node node, nb::object web3, double patience)
        : node_(std::move(node)), eth_(web3.attr("eth")), patience_(patience) {}

    chain::Address default_sender() override {
        const nb::object accounts = eth_.attr("accounts");
        if (!truth(accounts)) raise_transaction_error("The node has no account to send from.");
        return to_address(at(accounts, 0));
    }

    chain::Bytes call(const chain::Message& message) override {
        const nb::object response =
            node_.request("eth_call", make_list(to_json(message), "latest"));
        if (!contains(response, "error"_s)) return to_bytes(response["result"]);
        throw_if_revert(response["error"]);
        raise_transaction_error("The node refused a call: ", response["error"]);
    }

    // Tries the message as a call, settles gas and fees, sends it, and waits until it is mined.
    // The order matters: the trial comes before anything that costs gas, and the estimate is made
    // for a message that has just succeeded.
    Receipt transact(chain::Message message, const nb::dict& settings) override {
        call(message);  // a revert costs nothing here, and comes with its reason
        if (!message.gas) message.gas = enough_gas(message);

        nb::dict fields = to_json(message);
        fields.update(fees(settings));
        const nb::object response = node_.request("eth_sendTransaction", make_list(fields));
        if (contains(response, "error"_s)) {
            throw_if_revert(response["error"]);
            raise_transaction_error(
                "The node refused a transaction: ", response["error"],
                ". vorn signs nothing, so a live node must accept unsigned transactions from ",
                fields["from"], ".");
        }
        // The node answers with the hash alone. web3 polls for the receipt and raises its own
        // timeout error once `patience_` seconds have passed.
        const nb::object receipt =
            eth_.attr("wait_for_transaction_receipt")(response["result"], patience_);
        // The trial call passed, but the state may have changed before the transaction was mined.
        // A receipt holds no revert data, so the error carries no reason.
        if (!truth(receipt["status"])) throw chain::Revert({});
        return nb::borrow<Receipt>(receipt);
    }

    // A live chain cannot be told to mine, so this waits until the block number exceeds the one
    // seen on entry: from block 100, it returns at 101 or later.
    void mine_block() override {
        const auto now = std::chrono::steady_clock::now;
        const auto deadline = now() + std::chrono::duration<double>(patience_);
        const nb::object current = node_.number("eth_blockNumber");
        while (node_.number("eth_blockNumber") <= current) {
            if (now() > deadline) {
                raise(imported("vorn.network.errors", "NodeError"),
                      "The node at RPC_URL made no block within ",
                      nb::str("{:g}").format(patience_), " seconds.");
            }
            // Python's own sleep releases the interpreter lock and lets an interrupt from the
            // keyboard end the wait.
            imported("time", "sleep")(POLL_SECONDS);
        }
    }

    void close() override {}

private:
    /// A node's estimate leaves out the gas that refunds and nested calls need beforehand, so a
    /// transaction sent with it may run out. Some more is tried until a call succeeds with it.
    std::uint64_t enough_gas(chain::Message message) {
        // From an estimate of 100000, the limits go to 125000, 156250, 195312 and at most 244140,
        // as the division rounds down. `message` is a copy, so the caller's is untouched.
        const auto estimate = to_int(node_.number("eth_estimateGas", to_json(message)));
        message.gas = std::uint64_t(estimate);
        for (int attempt = 0; attempt < GAS_ATTEMPTS; ++attempt) {
            const nb::object response =
                node_.request("eth_call", make_list(to_json(message), "latest"));
            // Success ends the search and keeps the limit just tried. An error of whatever kind
            // counts as too little gas.
            if (!contains(response, "error"_s)) break;
            *message.gas += *message.gas / 4;
        }
        return *message.gas;
    }

    /// The fees that the settings name, or else the node's going price.
    nb::dict fees(const nb::dict& settings) const {
        nb::dict named;
        for (const char* key : {"gasPrice", "maxPriorityFeePerGas", "maxFeePerGas"}) {
            const nb::object fee = settings.get(key, nb::none());
            if (!fee.is_none()) named[key] = json::number(to_quantity(fee));
        }
        // The node's price is used only if no fee is named at all, since a transaction cannot
        // carry `gasPrice` together with the other two.
        if (!truth(named)) named["gasPrice"] = json::number(to_int(node_.number("eth_gasPrice")));
        return named;
    }

    Node node_;
    nb::object eth_;
    double patience_;
};

// Drops the old connection first and attaches the new one last, so an error in between leaves no
// half-made connection attached. Of `date_range` only the first date is used here.
void connect(const Backend& backend, const Sequence& date_range) {
    backend.disconnect();
    const nb::object start_block = closest_block_lt(at(date_range, 0));
    const Node node = Node::configured();
    const nb::object web3 = node.web3();
    const double patience = nb::cast<double>(backend.attr("PATIENCE"));
    attach(backend, std::make_shared<LiveNetwork>(node, web3, patience), web3, start_block);
}

}  // namespace

// The class derives from `BaseBackend`, looked up by name, so that one must have been added to the
// module before.
void add_live_backend(Module& module) {
    module
        .add_class("LiveBackend",
                   "The network behind `RPC_URL` itself.\n\n"
                   "Nothing is signed, so sending needs a node that accepts unsigned transactions. "
                   "`mine_block` waits for the network's next block, and a transaction for its "
                   "receipt, at most `PATIENCE` seconds. Saving and loading do nothing.",
                   global("BaseBackend"))
        .set("PATIENCE", nb::int_(PATIENCE_SECONDS))
        .def("connect", connect, "Reach the node, and find the last block before the first date.",
             "date_range"_a);
}

}  // namespace vorn::network

#include <algorithm>
#include <cmath>

#include "interop/module.hpp"
#include "interop/node.hpp"

namespace vorn {
namespace {

/// Blocks come at a nearly steady pace, so good guesses end most searches well within this number.
/// Beyond it every other step halves the span, which ends any search.
constexpr int TRUSTED_GUESSES = 10;

/// The first whole second that does not lie before `date`.
std::int64_t deadline_of(nb::object date) {
    if (!nb::isinstance(date, imported("datetime", "datetime")))
        raise(PyExc_TypeError, "Expected datetime, got ", date.type().attr("__name__"));
    if (date.attr("utcoffset")().is_none())
        date = date.attr("replace")("tzinfo"_a = imported("datetime", "timezone").attr("utc"));
    return std::int64_t(std::ceil(nb::cast<double>(date.attr("timestamp")())));
}

/// Where the deadline falls if blocks keep the pace that they have between `a` and `b`.
double extrapolate(BlockTime a, BlockTime b, std::int64_t deadline) {
    const auto blocks = double(b.number - a.number);
    // Within one second of a fast chain there is no pace to measure: take ever longer strides.
    if (a.timestamp == b.timestamp)
        return double(b.number) + (std::abs(blocks) * (b.timestamp < deadline ? 2 : -2));
    const double seconds = double(deadline - b.timestamp) - 0.5;
    return double(b.number) + (seconds * blocks / double(b.timestamp - a.timestamp));
}

std::int64_t search(const Node& node, BlockTime after, std::int64_t deadline) {
    BlockTime before = node.block(0);
    if (before.timestamp >= deadline) return 0;

    BlockTime previous = before;
    BlockTime latest = after;
    for (int step = 0; after.number - before.number > 1; ++step) {
        double guess = extrapolate(previous, latest, deadline);
        const bool trusted = step < TRUSTED_GUESSES || step % 2 == 1;
        if (!trusted || guess < double(before.number) || guess > double(after.number))
            guess = double(before.number + after.number) / 2;

        const auto number = std::clamp(std::int64_t(guess), before.number + 1, after.number - 1);
        previous = std::exchange(latest, {number, node.block(number).timestamp});
        (latest.timestamp < deadline ? before : after) = latest;
    }
    return before.number;
}

std::int64_t closest_block_lt(const nb::object& date, const std::optional<nb::str>& /*chain*/) {
    const std::int64_t deadline = deadline_of(date);
    const auto found = expect<nb::dict>(global("_found"));
    const auto key = nb::make_tuple(NetworkConfig::loaded().rpc_url(), deadline);
    if (!found.contains(key)) {
        const Node node = Node::configured();
        const BlockTime head = node.latest_block();
        if (head.timestamp < deadline) return head.number;  // not for keeps: more blocks will come
        found[key] = search(node, head, deadline);
    }
    return nb::cast<std::int64_t>(found[key]);
}

}  // namespace
}  // namespace vorn

VORN_MODULE(block_date, module) {
    module.doc("From dates to block numbers.");
    module.set("_found", nb::dict());
    module.def("closest_block_lt", closest_block_lt,
               "The last block before `date`, or block 0 if there is none. A naive date is UTC.\n\n"
               "The node at `RPC_URL` is asked, whichever `chain` is named.",
               "date"_a, "chain"_a = nb::none());
}

/*
 * Turns recorded pool events into actions of the market agent, block by block. The constructor
 * sorts the events, drops those that change nothing and files the rest by block in `_events`;
 * `predict` looks up the observation's block there and builds one trade or quote for each event.
 * Looking up removes nothing, so the same block can be asked for again.
 */
#include "interop/environment.hpp"
#include "interop/module.hpp"

namespace vorn {
namespace {

bool is_a(nb::handle event, const char* kind) { return nb::isinstance(event, global(kind)); }

/// Real history is full of swaps of nothing, and of burns of nothing that only bring fees up to
/// date.
bool moves_the_market(nb::handle event) {
    // One amount other than zero is enough for a swap. Mints and burns are judged by liquidity
    // instead, and events of other kinds are dropped.
    if (is_a(event, "UniV3Swap")) return to_amounts(event.attr("quantities")) != math::Amounts{};
    return (is_a(event, "UniV3Mint") || is_a(event, "UniV3Burn")) && truth(event.attr("liquidity"));
}

void init(nb::handle model, const Agent& market_agent, const Sequence& replay_events) {
    super("UniV3ReplayModel", model).attr("__init__")("market_agent"_a = market_agent);
    // Sorting works on a new list, so the caller's sequence keeps its order.
    nb::list events{nb::handle(replay_events)};
    // Log indices order events within a block. Sorting before the grouping is enough, since each
    // block's list is then filled in that order.
    events.attr("sort")("key"_a = imported("operator", "attrgetter")("log_index"));

    nb::dict by_block;
    for (const auto event : events) {
        if (moves_the_market(event))
            by_block.attr("setdefault")(event.attr("block"), nb::list()).attr("append")(event);
    }
    model.attr("_events") = by_block;
}

/// The recorded gas is no limit here: the same event can cost more on the simulated chain.
nb::object action_for(nb::handle event, nb::handle agent, const UniV3Obs& obs) {
    const nb::object pool = event.attr("pool");
    const nb::object price = event.attr("gas_price");
    const auto gas_price = "gas_price"_a = price.is_none() ? price : nb::int_(price);
    const TokenPair tokens = obs.token_pair(pool);
    nb::object raw = event.attr("quantities");
    if (is_a(event, "UniV3Swap"))
        return global("UniV3Trade")(agent, pool, tokens.to_units(raw), gas_price);

    // A burn's amounts change sign, so (300, 200) becomes (-300, -200), while a mint's stay
    // positive. The liquidity is passed on as recorded in both cases.
    if (is_a(event, "UniV3Burn")) raw = to_python(-to_amounts(raw));
    return global("UniV3Quote")(agent, pool, tokens.to_units(raw), event.attr("tick_range"),
                                "liquidity"_a = event.attr("liquidity"),
                                "owner"_a = event.attr("owner"), gas_price);
}

nb::list predict(nb::handle model, const UniV3Obs& obs, const Sequence& /*agents_actions*/) {
    nb::list actions;
    // The chain starts from the state after its start block, which has had its events.
    if (obs.block().equal(obs.backend().start_block())) return actions;
    // A block without events falls back to the empty tuple and gives no actions.
    for (const auto event : model.attr("_events").attr("get")(obs.block(), nb::tuple()))
        actions.append(action_for(event, model.attr("market_agent"), obs));
    return actions;
}

}  // namespace
}  // namespace vorn

VORN_MODULE(uniswapV3, module) {
    module.doc("The market model of Uniswap V3.");
    module.import_as("vorn.money", "money");
    module.import_from("vorn.actions.uniswapV3", {"UniV3Quote", "UniV3Trade"});
    module.import_from("vorn.dataloaders.formats", {"UniV3Burn", "UniV3Mint", "UniV3Swap"});
    module.import_from("vorn.market_models.base_model", {"BaseMarketModel"});

    module
        .add_class("UniV3ReplayModel",
                   "A market that does what history did, whatever the agents do.",
                   global("BaseMarketModel"))
        .def("__init__", init, "Replay these event records.", "market_agent"_a, "replay_events"_a)
        .def("predict", predict, "The swaps, mints and burns of the observation's block, in order.",
             "obs"_a, "agents_actions"_a);
}

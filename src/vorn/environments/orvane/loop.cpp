// From block to block.
#include "environment.hpp"
#include "interop/block_date.hpp"
#include "interop/logger.hpp"

namespace vorn::environments {
namespace {

/// The generator that `iter_block` returns. Its `_blocks` is none until it has started.
struct BlockWalk : nb::object {
    VORN_HANDLE(BlockWalk, "Generator[int, None, None]")

    Environment env() const { return attr("_environment"); }
    // An empty iterator differs from none: `next_block` won't start the walk again, and its next
    // `__next__` raises StopIteration.
    void finish() const { attr("_blocks") = nb::iter(nb::tuple()); }
};

// Runs on the first `send`, not in `iter_block`, so a refused batch size or a failing date lookup
// surfaces when the loop asks for its first block.
void start(const BlockWalk& walk) {
    walk.finish();  // which is how a failure leaves it
    const auto [first, last] = block_span(walk.env().date_range());
    if (walk.attr("_batch_size") > nb::int_(0))
        raise(PyExc_Exception, "Batches are no longer supported.");
    // A Python range leaves out its end, so one is added to yield `last` too. A span of 100 to 102
    // gives 100, 101 and 102.
    walk.attr("_blocks") = nb::iter(nb::handle(&PyRange_Type)(first, last + nb::int_(1)));
}

nb::object next_block(const BlockWalk& walk, nb::handle /*sent*/) {
    if (walk.attr("_blocks").is_none()) start(walk);
    // At the end of the range this raises StopIteration before the observation is touched, which
    // therefore still points at the last block.
    nb::object block = walk.attr("_blocks").attr("__next__")();
    // The old date belongs to the block before, so it must not survive the move to a new one.
    walk.env().obs().attr("date") = nb::none();
    walk.env().obs().attr("block") = block;
    return block;
}

void throw_into(const BlockWalk& walk, nb::handle type, nb::handle value, nb::handle traceback) {
    // Ending the walk before raising means that a caller who catches the exception gets no further
    // blocks. Python's Generator implements `close` through `throw`, so closing the walk comes
    // this way as well.
    walk.finish();
    super("_BlockWalk", walk).attr("throw")(type, value, traceback);
}

BlockWalk iter_block(const Environment& env, const nb::int_& batch_size) {
    auto walk = nb::borrow<BlockWalk>(global("_BlockWalk")());
    walk.attr("_environment") = env;
    walk.attr("_batch_size") = batch_size;
    walk.attr("_blocks") = nb::none();
    return walk;
}

std::optional<nb::list> market_actions(const Environment& env, const nb::list& agents_actions) {
    const nb::object model = env.attr("market_model");
    // Without a model the market simply does nothing, and callers get an empty list to join with
    // their own. A model may still answer none, which is passed on as it is.
    if (!truth(model)) return nb::list();
    return expect_or_none<nb::list>(model.attr("predict")(env.obs(), agents_actions));
}

nb::tuple step(const Environment& env, const nb::list& actions) {
    check_signals();
    env.attr("_contract_corrections")();
    logger::info("======= BLOCK ", env.obs().block(), ": ", actions.size(), " ACTIONS =======");
    // If this raises, nothing below runs: no answers are collected, no fees are recorded and the
    // block is not mined.
    env.attr("_step")(actions);
    logger::info(CLOSING_RULE);
    // The agents answer after the actions but before the block is mined, so a reward that reads
    // the chain sees it at that point.
    collect_answers(env);

    nb::list gas_prices;
    for (const auto action : nb::tuple(actions)) gas_prices.append(action.attr("gas_price"));
    // One price per action, in order, handed over before mining. A block without actions adds an
    // empty list and is mined all the same.
    env.obs().attr("add_block_fees")(gas_prices);
    env.backend().mine_block();
    // The observation is the environment's own object, which `next_block` changes in place. A
    // caller who wants to keep an earlier one must copy it.
    return nb::make_tuple(env.obs(), env.attr("rewards"), env.attr("dones"), env.attr("infos"));
}

}  // namespace

void collect_answers(const Environment& env) {
    const nb::object numpy = global("np");
    const auto agents = env.agents();

    // Each question goes round all the agents before the next is asked, so `done` runs only when
    // the rewards are complete. The arrays follow the order of the agents, which puts the market
    // agent at index 0.
    nb::list rewards;
    for (const Agent& agent : agents) rewards.append(agent.attr("reward")(env.obs()));
    env.attr("rewards") = numpy.attr("array")(rewards);

    nb::list dones;
    for (const Agent& agent : agents) dones.append(agent.attr("done")());
    // As float32, a `done` of True becomes 1.0 and False becomes 0.0.
    env.attr("dones") = numpy.attr("array")(dones, numpy.attr("float32"));

    nb::dict infos;
    for (const Agent& agent : agents) {
        const nb::object id = agent.id();
        // Keyed by id rather than by position, so two agents with one id would share an entry. The
        // constructor's numbering keeps the ids distinct.
        infos[id] = agent.attr("info")();
    }
    env.attr("infos") = infos;
}

void add_loop(Module& module, Class& environment) {
    module
        .add_class("_BlockWalk", "The blocks of a date range.",
                   imported("collections.abc", "Generator"))
        .def("send", next_block, "The next block.", "value"_a.none())
        .def("throw", throw_into, "End the walk with an exception.", "typ"_a, "val"_a = nb::none(),
             "tb"_a = nb::none());

    environment.abstract("_contract_corrections", "Adjust the contracts before a block's actions.")
        .abstract("_step", "Carry out a block's actions, in order.",
                  nb::sig("def _step(self, actions: List[BaseAction]) -> None"), "actions"_a)
        .def("iter_block", iter_block,
             "Yield each historical block of the date range, pointing the observation at it.",
             "batch_size"_a = 0)
        .def("market_actions", market_actions,
             "The market's actions in this block, given the agents'.", "agents_actions"_a)
        .def("step", step,
             "Carry out the actions in order and mine the block.\n\n"
             "Returns the observation and the agents' rewards, done flags and information, the "
             "market agent's first. An action that fails ends the step; earlier ones stay done.",
             nb::sig("def step(self, actions: List[BaseAction]) -> "
                     "Tuple[BaseObs, np.ndarray, np.ndarray, dict]"),
             "actions"_a);
}

}  // namespace vorn::environments

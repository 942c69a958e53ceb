// The first reset builds the world and saves it; every later one returns to that save.
#include "environment.hpp"
#include "interop/logger.hpp"

namespace vorn::environments {
namespace {

nb::object set_up_contracts(const Environment& env) {
    // A live chain takes the forked path as well, since its contracts exist already and need only
    // be registered.
    if (!env.backend().is_a("LocalBackend")) return env.attr("setup_contracts_forked")();
    logger::info("=============== SETUP CONTRACTS =============");
    nb::object contracts_to_approve = env.attr("setup_contracts_local")();
    logger::info(CLOSING_RULE);
    return contracts_to_approve;
}

void set_up_agent(const Environment& env, const Agent& agent, nb::handle contracts_to_approve) {
    if (env.backend().is_a("LiveBackend")) {
        imported("builtins", "print")(agent);
        agent.attr("setup_live")();
        // On a live chain the market agent gets its setup but no approvals.
        if (nb::isinstance(agent, global("MarketAgent"))) return;
    } else {
        agent.attr("setup")();
        env.backend().mine_block();
    }
    // Approves every pairing of token and contract. With three tokens and two contracts, each
    // agent makes six approvals.
    for (const auto token : env.obs().tokens())
        for (const auto contract : contracts_to_approve) agent.attr("approve")(contract, token);
}

void build_world(const Environment& env) {
    const Backend backend = env.backend();
    logger::info("=============== CONNECT NETWORK =============");
    backend.connect(env.date_range());
    logger::info("SUCCESS");
    logger::info(CLOSING_RULE);

    // The contracts come before the agents, because each agent's setup ends with approving them.
    const nb::object contracts_to_approve = set_up_contracts(env);
    backend.mine_block();

    logger::info("============== SETUP AGENTS ==============");
    for (const Agent& agent : env.agents()) set_up_agent(env, agent, contracts_to_approve);
    logger::info(CLOSING_RULE);

    if (backend.is_a("LocalBackend")) {
        logger::info("=============== INITIALIZE STATE =============");
        // The last agent's approvals come after its own `mine_block`, so this is the first block
        // mined since them, and the historical state is laid on top.
        backend.mine_block();
        env.attr("initialize_state")();
        logger::info(CLOSING_RULE);
    }
}

void save_records(const Environment& env) {
    nb::list saved;
    // The tuple is a snapshot: NFTs that the agent gains or loses during an episode don't change
    // what was saved. The agent itself is kept beside it, so that loading needs no lookup.
    for (const Agent& agent : env.agents())
        saved.append(nb::make_tuple(agent, nb::tuple(agent.nfts())));
    env.attr("_saved_nfts") = saved;
}

void load_records(const Environment& env) {
    for (const auto entry : env.attr("_saved_nfts")) {
        const auto [agent, nfts] = unpack<2>(entry);
        restore(nb::borrow<Agent>(agent).nfts(), nfts);
    }
}

Observation reset(const Environment& env) {
    const Backend backend = env.backend();
    // A none `web3` means that no chain is connected. This sends a reset down the building path,
    // the first time and again after a failed build has disconnected.
    if (backend.web3().is_none()) {
        try {
            build_world(env);
            backend.save_state();
        } catch (...) {
            // A world half built is no saved one: the next reset starts again from nothing.
            backend.disconnect();
            throw;
        }
        // Called through the Python object, so a derived class can override it to save more.
        // Whatever it adds must be put back by `_load_records`, its counterpart.
        env.attr("_save_records")();
    } else {
        backend.load_state();
        // What happened on a live chain can't be undone, so the agents' records must go on
        // matching it instead of returning to an older state.
        if (!backend.is_a("LiveBackend")) env.attr("_load_records")();
    }
    backend.mine_block();
    // The block is set before the answers are collected, because each agent's reward is worked out
    // from this observation.
    env.obs().attr("block") = backend.start_block();
    collect_answers(env);
    return env.obs();
}

}  // namespace

void add_reset(Class& environment) {
    environment
        .def("reset", reset,
             "Begin an episode, and return the observation.\n\n"
             "The first call builds the chain and funds the agents; later ones rewind to that.")
        .def("_save_records", save_records,
             "Remember what Python knows of the chain, such as the agents' NFTs, as it is saved.")
        .def("_load_records", load_records, "Rewind those records along with the chain.");
}

}  // namespace vorn::environments

/*
 * Gives an environment its agents, date range and chain backend, and ties them together. The
 * constructor picks the backend from a string, numbers the agents, and hands each one the prices
 * and the shared backend. It leaves the chain unconnected, since connecting is the work of the
 * first reset. The operations that differ from protocol to protocol are declared abstract here and
 * called by the reset.
 */
#include "environment.hpp"

namespace vorn::environments {
namespace {

nb::object make_backend(nb::handle backend_type, nb::handle port) {
    if (equals(backend_type, "forked")) return global("ForkedBackend")("port"_a = port);
    if (equals(backend_type, "local")) return global("LocalBackend")("port"_a = port);
    // The live backend takes no port, so one given with "live" is kept on the environment but has
    // no effect here.
    if (equals(backend_type, "live")) return global("LiveBackend")();
    raise(PyExc_ValueError, "backend_type must be one of ['forked', 'local', 'live'], got ",
          backend_type);
}

void init(const Environment& env, const nb::tuple& date_range, const nb::list& agents,
          nb::handle backend_type, const std::optional<nb::int_>& port,
          const std::optional<nb::dict>& token_data) {
    env.attr("port") = port;
    // The market agent goes first, so it gets id 0 below. With two agents from the caller, the ids
    // run 0, 1, 2.
    env.attr("agents") = make_list(global("MarketAgent")()) + agents;
    // A derived constructor must set its own `obs` and `market_model` after calling this one, or
    // they are overwritten with none.
    for (const char* name : {"obs", "rewards", "dones", "infos", "market_model"})
        env.attr(name) = nb::none();
    env.attr("date_range") = date_range;
    env.attr("backend") = make_backend(backend_type, env.attr("port"));

    const nb::dict prices = token_data.value_or(nb::dict());
    int id = 0;
    for (const Agent& agent : env.agents()) {
        agent.attr("set_id")(id++);
        agent.attr("cache")(prices);
        agent.attr("set_backend")(env.backend());
    }
}

void disconnect(const Environment& env) { env.backend().disconnect(); }

}  // namespace

void add_construction(Class& environment) {
    environment
        .def("__init__", init,
             "`backend_type` is \"forked\", \"local\" or \"live\". A simulated chain also answers "
             "JSON-RPC at `port`, by default a free one. `token_data` maps token to date to price, "
             "for the agents' wealth.",
             "date_range"_a, "agents"_a, "backend_type"_a.none() = "forked", "port"_a = nb::none(),
             "token_data"_a = nb::none())
        .def("disconnect", disconnect, "Release the chain.")
        .abstract("setup_contracts_forked",
                  "Register the existing contracts, and name those that agents must approve.",
                  nb::sig("def setup_contracts_forked(self) -> List[str]"))
        .abstract("setup_contracts_local",
                  "Deploy and register the contracts, and name those that agents must approve.",
                  nb::sig("def setup_contracts_local(self) -> List[str]"))
        .abstract("initialize_state", "Give a local chain's contracts their historical state.");
}

}  // namespace vorn::environments

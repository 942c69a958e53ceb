#include "interop/agent.hpp"
#include "interop/module.hpp"
#include "interop/observation.hpp"

namespace vorn {
namespace {

/// More than all the gas ever burnt on any chain.
constexpr const char* ETHER = "1e15";

/// Liquidity has 128 bits and a square-root price 64 before its point, so no position needs more
/// than 192. This leaves room for many, and is nothing beside what a local chain mints.
constexpr unsigned LOCAL_FORTUNE_BITS = 224;

void init(const Agent& agent) {
    nb::dict portfolio;
    portfolio["ETH"] = Decimal::of(ETHER);
    super("MarketAgent", agent).attr("__init__")(portfolio);
    agent.attr("obs") = nb::none();
}

void set_obs(const Agent& agent, const Observation& obs) { agent.attr("obs") = obs; }

/// On a fork: half of the shared source. The rest, and the other source, are for users' agents.
Int raw_fortune(const Backend& backend, nb::handle token) {
    if (!backend.is_a("ForkedBackend")) return math::power_of_two(LOCAL_FORTUNE_BITS);
    const nb::object source = Deployments::bound_as("deploy_cfg").shared_source(token);
    return to_int(backend.read(token, "balanceOf", source)) / 2;
}

void setup(const Agent& agent) {
    const Observation obs = agent.attr("obs");
    if (nb::isinstance(obs, global("UniV3Obs"))) {
        for (const auto token : obs.tokens()) {
            agent.initial_portfolio()[token] = money::to_human_format(
                raw_fortune(agent.backend(), token), obs.token_decimals(token));
        }
    }
    super("MarketAgent", agent).attr("setup")();
}

}  // namespace
}  // namespace vorn

VORN_MODULE(market_agent, module) {
    module.doc("The agent that acts for the rest of the market.");
    module.import_from("vorn.agents.tamsel", {"BaseAgent"});
    module.import_as("vorn.config.deployments", "deploy_cfg");
    module.import_as("vorn.money", "money");
    module.import_from("vorn.network", {"ForkedBackend"});
    module.import_from("vorn.observations.uniswapV3", {"UniV3Obs"});

    module
        .add_class("MarketAgent",
                   "Everybody else: it rebuilds the pools and replays recorded history. Every "
                   "environment makes its own, and puts it first.",
                   global("BaseAgent"))
        .def("__init__", init, "Start with ether enough for any replay.")
        .def("set_obs", set_obs, "Learn which market to act for.", "obs"_a)
        .def("setup", setup, "Open an account, with a fortune in each token of the observed pools.")
        .def(
            "done", [](const Agent&) { return false; }, "The market never ends.")
        .def(
            "reward", [](const Agent&, const Observation&) { return 0.0; }, "Always zero.",
            "obs"_a.none());
}

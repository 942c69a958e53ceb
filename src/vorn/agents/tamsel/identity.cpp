// What an agent is, and what it tells its environment.
#include "agent.hpp"

namespace vorn::agents {
namespace {

// Only the initial value of the class attribute. The constructor reads that attribute through the
// instance, so a subclass can set its own.
constexpr int DEFAULT_ETH = 10;

void init(const Agent& agent, const nb::mapping& initial_portfolio,
          const std::optional<nb::str>& name) {
    // The type is that of the instance, so a subclass without a given name is called after itself,
    // not after the base class.
    agent.attr("name") = name ? *name : text(agent.type().attr("__name__"));
    agent.attr("initial_portfolio") = initial_portfolio;
    if (!contains(initial_portfolio, "ETH"_s)) initial_portfolio["ETH"] = agent.attr("DEFAULT_ETH");

    // None marks an agent that has never had an account; `open_account` clears the tracked NFTs
    // only when it finds something else here.
    agent.attr("account") = nb::none();
    agent.attr("_assets") = nb::list();
    agent.attr("_nfts") = nb::list();
    agent.attr("_token_data") = nb::dict();
    agent.attr("original_address") = nb::none();
    agent.attr("id") = nb::none();
}

// The constructor sets no backend, so this has to be called before `setup` or any method that
// reads a balance.
void set_backend(const Agent& agent, const Backend& backend) { agent.attr("backend") = backend; }

void set_id(const Agent& agent, const nb::int_& id) { agent.attr("id") = id; }

// The table replaces the earlier one as a whole; nothing is merged.
void cache(const Agent& agent, const nb::mapping& token_data) {
    agent.attr("_token_data") = token_data;
}

// Keeps the list free of duplicates and in order of first addition. Items are compared by value,
// so an equal pair of token and id is found even if it is another tuple.
void append_once(nb::handle list, nb::handle item) {
    if (!contains(list, item)) list.attr("append")(item);
}

void add_asset(const Agent& agent, const nb::str& asset) { append_once(agent.assets(), asset); }

void add_nft(const Agent& agent, const nb::str& token, const nb::int_& token_id) {
    // `erc721_portfolio` unpacks the pair in this order, token first.
    append_once(agent.nfts(), nb::make_tuple(token, token_id));
}

void create_web3_account(const Agent& agent) {
    agent.attr("account") = agent.backend().eth().attr("account").attr("create")();
    // Read only after the new account is in place, so that it is the new address that gets
    // recorded.
    agent.attr("original_address") = agent.address();
}

// Asks for the balance of each tracked asset anew. An agent that tracks nothing yet, as before
// `setup`, also counts as done.
bool done(const Agent& agent) { return nb::len(agent.portfolio()) == 0; }

nb::dict info(const Agent& /*agent*/) { return {}; }

}  // namespace

void add_identity(Class& agent) {
    agent.set("DEFAULT_ETH", Decimal::of(DEFAULT_ETH))
        .def("__init__", init,
             "`initial_portfolio` maps token names to decimal amounts; -1 asks for the largest "
             "funding of a token. Without an \"ETH\" entry it gets one of `DEFAULT_ETH`. The name "
             "defaults to that of the class.",
             "initial_portfolio"_a, "name"_a = nb::none())
        .def("set_backend", set_backend, "Use this chain.", "backend"_a)
        .def("set_id", set_id, "Take this position among an environment's agents.", "id"_a)
        .def("cache", cache, "Value holdings with this table: token to date to price.",
             "token_data"_a)
        .def("add_asset", add_asset, "Track a token in the portfolio.", "asset"_a)
        .def("add_nft", add_nft, "Track an NFT.", "token"_a, "token_id"_a)
        .def("create_web3_account", create_web3_account, "Take a new, empty account.");
}

// `done` and `info` have defaults that a subclass may keep, while `reward` is abstract and has to
// be supplied.
void add_answers(Class& agent) {
    agent.def("done", done, "Whether the agent is out of the game: it holds nothing.")
        .def("info", info, "Whatever else the agent reports after each step.")
        .abstract("reward", "The agent's reward, given the observation.",
                  nb::sig("def reward(self, obs: BaseObs) -> float"), "obs"_a);
}

}  // namespace vorn::agents

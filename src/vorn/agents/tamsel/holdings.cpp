// What an agent's account holds, read from the chain each time.
#include "agent.hpp"

namespace vorn::agents {
namespace {

// The ABI lookup serves as a membership test and its result is dropped. Only a KeyError means "not
// listed"; any other Python error goes on to the caller.
bool is_listed_token(nb::handle name) {
    try {
        deployments().abi("Tokens", name);
        return true;
    } catch (const nb::python_error& error) {
        if (!error.matches(PyExc_KeyError)) throw;
        return false;
    }
}

/// A token's own symbol is the last resort: it may have changed, or be another token's name here.
nb::object token_name(const Backend& backend, const nb::str& name_or_address) {
    // A name the backend knows is kept as it is. Otherwise the argument is searched for as an
    // address, and the name found counts only if it is listed among the tokens.
    if (backend.knows(name_or_address)) return name_or_address;
    const nb::object name = backend.find_name(name_or_address);
    if (!name.is_none() && is_listed_token(name)) return name;
    return money::get_symbol(backend, name_or_address);
}

Decimal quantity(const Agent& agent, const nb::str& token) {
    const Backend backend = agent.backend();
    // Ether has no contract to ask, so its balance comes from the node. The zero address is
    // accepted as another name for it.
    if (equals(token, "ETH") || token.equal(constant("ZERO_ADDRESS")))
        return money::to_human_format(backend.eth().attr("get_balance")(agent.address()),
                                      ETHER_DECIMALS);

    const nb::object name = token_name(backend, token);
    const bool is_erc20 = deployments().is_erc20(name);
    const auto contract = backend.contract(name);
    // NFTs are counted whole: a balance of 3 stays 3, while a raw ERC-20 balance of 2500000 with 6
    // decimals becomes 2.5.
    const nb::object decimals = is_erc20 ? money::get_decimals(backend, name) : nb::int_(0);
    const nb::object balance =
        backend.call(contract.function("balanceOf"), make_list(agent.address()));
    return money::to_human_format(balance, decimals);
}

nb::dict portfolio(const Agent& agent) {
    nb::dict held;
    // Empty holdings are left out, and `done` relies on this: it takes an empty result to mean
    // that the agent has nothing left.
    for (const auto token : agent.assets())
        if (const auto amount = agent.quantity(token); amount > nb::int_(0)) held[token] = amount;
    return held;
}

nb::dict erc20_portfolio(const Agent& agent) {
    nb::dict held;
    for (const auto token : agent.assets()) {
        // The zero address stands for ether, so it is ruled out before the deployments are asked
        // about it.
        if (token.not_equal(constant("ZERO_ADDRESS")) && deployments().is_erc20(token))
            held[token] = agent.quantity(token);
    }
    return held;
}

/// A token burnt has no owner, and the NFT contract refuses to name one.
bool still_owns(const Agent& agent, nb::handle token, nb::handle token_id) {
    // If the call fails, the owner stays None, which equals no address, so a burnt token counts as
    // not owned.
    nb::object owner = nb::none();
    succeeds([&] { owner = agent.backend().read(token, "ownerOf", token_id); });
    return owner.equal(agent.address());
}

nb::dict erc721_portfolio(const Agent& agent) {
    nb::dict held;
    // The loop runs over a copy because it removes entries from the list itself. Walking the live
    // list, removing the first of two entries would skip the second.
    for (const auto nft : nb::tuple(agent.nfts())) {
        const auto [token, token_id] = unpack<2>(nft);
        if (still_owns(agent, token, token_id))
            held.attr("setdefault")(token, nb::list()).attr("append")(token_id);
        else
            agent.nfts().attr("remove")(nft);
    }
    return held;
}

// Sums amount times price: 2 at 1500 and 10 at 1 give 3010, and an empty portfolio gives 0. Prices
// come from the table set by `cache`, which needs an entry for each token in the portfolio on this
// very date.
nb::object value_of(const Agent& agent, const nb::mapping& portfolio, nb::handle date) {
    nb::object sum = Decimal::of(0);
    for (const auto holding : portfolio.attr("items")()) {
        const auto [token, amount] = unpack<2>(holding);
        sum = sum + (amount * agent.attr("_token_data")[token][date]);
    }
    return sum;
}

nb::object wealth(const Agent& agent, nb::handle date) {
    return agent.attr("_wealth")(agent.portfolio(), date);
}

// Empty holdings are part of this portfolio, so their prices are looked up too, even though they
// add nothing.
nb::object erc20_wealth(const Agent& agent, nb::handle date) {
    return agent.attr("_wealth")(agent.erc20_portfolio(), date);
}

}  // namespace

void add_holdings(Class& agent) {
    agent
        .def("quantity", quantity, "The balance, in token units, of a token by name or address.",
             "token"_a)
        .def("portfolio", portfolio, "The tracked assets of which the agent holds anything.")
        .def("erc20_portfolio", erc20_portfolio, "The tracked ERC-20 tokens, empty ones included.")
        .def("erc721_portfolio", erc721_portfolio,
             "The ids of the tracked NFTs that the agent still owns. The others are forgotten.")
        .def("_wealth", value_of, "The value of a portfolio at the prices of exactly `date`.",
             "portfolio"_a, "date"_a.none())
        .def("wealth", wealth, "The value of `portfolio()`.", "date"_a.none())
        .def("erc20_wealth", erc20_wealth, "The value of `erc20_portfolio()`.", "date"_a.none());
}

}  // namespace vorn::agents

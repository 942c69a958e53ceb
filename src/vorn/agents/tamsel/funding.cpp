// How an agent gets its account, its initial portfolio and its approvals.
#include "agent.hpp"
#include "interop/logger.hpp"

namespace vorn::agents {
namespace {

// Compared by value, so the Decimal -1 of an initial portfolio matches the integer here. Any other
// amount, zero included, is taken as it stands.
bool asks_for_the_most(nb::handle quantity) { return quantity.equal(nb::int_(-1)); }

// The type of `quantity` picks its unit. With 6 decimals, Decimal 1.5 becomes 1500000 raw units,
// while the integer 1500000 is sent unchanged. A caller that holds a raw balance must pass it as
// an integer, or it would be scaled a second time.
void fund_erc20(const Agent& agent, const nb::str& token, const nb::str& source,
                nb::object quantity) {
    const Backend backend = agent.backend();
    const auto contract = backend.contract(token);
    const nb::object decimals = money::get_decimals(backend, token);
    if (nb::isinstance<Decimal>(quantity)) quantity = money::to_machine_format(quantity, decimals);

    const nb::object balance = backend.call(contract.function("balanceOf"), make_list(source));
    // Both sides are raw units by now, so the comparison holds whatever the token's decimals.
    assert_that(balance >= quantity, "Trying to fund ", quantity, " ", token, " from account ",
                source, " that only has ", balance, ".");
    backend.transact(contract.function("transfer"), make_list(agent.address(), quantity),
                     sent_free_by(source));
    // Reached only if nothing above has thrown. `portfolio` looks at tracked assets alone, so
    // without this the new balance would not show there.
    agent.add_asset(token);
    logger::info("  Funded ", money::to_human_format(quantity, decimals), " ", token, " from ",
                 source, " to ", agent.name(), " at address ", agent.address());
}

void fund_erc721(const Agent& agent, const nb::str& token, const nb::int_& token_id,
                 const nb::str& source) {
    const Backend backend = agent.backend();
    const auto contract = backend.contract(token);
    const nb::object owner =
        backend.call(contract.function("ownerOf"), make_list(token_id), nb::dict());
    // An agent that already owns the token needs no transfer, and `source` then plays no part.
    if (owner.not_equal(agent.address())) {
        backend.transact_by_keyword(contract.function("transferFrom"),
                                    make_list(source, agent.address(), token_id),
                                    sent_free_by(source));
    }
    // Both lists are needed: `portfolio` counts NFTs by contract from the assets, while
    // `erc721_portfolio` finds single ids in the NFT list.
    agent.add_asset(token);
    agent.add_nft(token, token_id);
}

void fund_eth(const Agent& agent, nb::handle quantity) {
    const Backend backend = agent.backend();
    // One ether is 10^18 wei, so a quantity of 10 sends 10^19.
    const nb::object wei = backend.web3().attr("to_wei")(quantity, "ether");
    nb::dict transaction;
    transaction["to"] = agent.address();
    transaction["from"] = backend.first_account();
    transaction["value"] = wei;
    transaction["gasPrice"] = 0;
    backend.eth().attr("send_transaction")(transaction);
    // The transfer went straight to web3 rather than through `transact`, so it is counted here.
    backend.count_transaction();
    agent.add_asset("ETH");
}

void setup_erc20_forked(const Agent& agent, const nb::str& token, nb::handle quantity) {
    const Backend backend = agent.backend();
    const auto contract = backend.contract(token);
    // An ordinary amount comes from the shared source and is still a Decimal in token units, which
    // `fund_erc20` scales. Only -1 goes on to the whole source below.
    if (!asks_for_the_most(quantity))
        return agent.fund_erc20(token, deployments().shared_source(token), quantity);

    const nb::object source = deployments().whole_source(token);
    // The balance is already a raw integer, so `fund_erc20` passes it on unscaled and the source
    // is drained. A balance of 0 turns into a request for 1, which fails the check there.
    const nb::object balance = backend.call(contract.function("balanceOf"), make_list(source));
    // Asking an emptied source for one unit makes it fail like any source that is short.
    agent.fund_erc20(token, source, truth(balance) ? balance : nb::int_(1));
}

void setup_erc20_local(const Agent& agent, const nb::str& token, nb::object quantity) {
    assert_that(agent.backend().is_a("LocalBackend"),
                "Local backend required for method `_setup_erc20_local()`.");
    // Dividing by 1.01 asks for about 99% of the constant. Floor division by a float gives a
    // float, so the result is made an integer again, which `fund_erc20` then reads as raw units.
    if (asks_for_the_most(quantity))
        quantity = nb::int_(constant("MAX_UINT256").floor_div(nb::float_(1.01)));
    agent.fund_erc20(token, agent.backend().first_account(), quantity);
}

void fund(const Agent& agent, nb::handle token, nb::handle quantity) {
    // Plain integers are refused here, since `fund_erc20` would take them for raw units: 5 would
    // mean five of the smallest unit, not five tokens.
    assert_that(nb::isinstance<Decimal>(quantity));
    // Each branch calls the method by its Python name, so a subclass that overrides it is
    // respected. Ether is tested first because it is funded alike on every backend.
    if (equals(token, "ETH"))
        agent.attr("fund_eth")(quantity);
    else if (agent.backend().is_a("ForkedBackend"))
        agent.attr("_setup_erc20_forked")(token, quantity);
    else if (agent.backend().is_a("LocalBackend"))
        agent.attr("_setup_erc20_local")(token, quantity);
    else
        raise(PyExc_NotImplementedError, "Unknown backend type: ", agent.backend().type(), ".");
}

// The new account replaces any earlier one, but the list of tracked assets stays. Balances are
// read afresh, so they are those of the new address.
void open_account(const Agent& agent) {
    // An agent that comes from another simulation tracks NFTs that do not exist on this chain.
    if (!agent.attr("account").is_none()) agent.nfts().attr("clear")();
    agent.attr("create_web3_account")();
    logger::info(agent.name(), " account: ", agent.address());
}

void log_portfolio(const Agent& agent) {
    logger::info(agent.name(), " portfolio: ", agent.portfolio());
}

// The account has to exist before the loop, as each transfer is sent to its address. The portfolio
// is logged last so that it shows the funded balances.
void setup(const Agent& agent) {
    open_account(agent);
    for (const auto entry : agent.initial_portfolio().attr("items")()) {
        const auto [token, quantity] = unpack<2>(entry);
        fund(agent, token, quantity);
    }
    log_portfolio(agent);
}

void setup_live(const Agent& agent) {
    open_account(agent);
    log_portfolio(agent);
}

std::optional<Receipt> approve(const Agent& agent, const nb::str& grantee, const nb::str& token) {
    const Backend backend = agent.backend();
    const nb::object token_address = backend.address_of(token);
    const nb::object grantee_address = backend.address_of(grantee);
    const nb::object receipt = global("money").attr("approve")(
        "backend"_a = backend, "token_address"_a = token_address,
        "grantee_address"_a = grantee_address, "owner"_a = agent.address(),
        "allowance"_a = constant("MAX_UINT256"));
    // No receipt is a valid outcome, passed on to Python as None, so callers must not count on
    // having one.
    if (receipt.is_none()) return std::nullopt;
    return nb::borrow<Receipt>(receipt);
}

}  // namespace

void add_funding(Class& agent) {
    agent
        .def("fund_erc20", fund_erc20,
             "Take tokens from `source`: a decimal quantity is in token units, an integer is raw.",
             "token"_a, "source"_a, "quantity"_a)
        .def("fund_erc721", fund_erc721, "Take an NFT from `source`.", "token"_a, "token_id"_a,
             "source"_a)
        .def("fund_eth", fund_eth, "Take ether from the node's first account.", "quantity"_a)
        .def("_setup_erc20_forked", setup_erc20_forked, "Take tokens from one of their sources.",
             "token"_a, "quantity"_a)
        .def("_setup_erc20_local", setup_erc20_local, "Take tokens from the node's first account.",
             "token"_a, "quantity"_a)
        .def("setup", setup, "Open a new account and fund it with the initial portfolio.")
        .def("setup_live", setup_live, "Open a new account, without funding.")
        .def("approve", approve, "Let a registered contract move any amount of a token.",
             "grantee"_a, "token"_a);
}

}  // namespace vorn::agents

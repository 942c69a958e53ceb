// Transactions to the Pool. Amounts are raw. An agent keeps track of every token that the Pool
// pays it, so that its portfolio and wealth count them.
#include "aave.hpp"

namespace vorn::aave {
namespace {

// The numbers by which the Pool's `borrow` and `repay` tell the two kinds of interest rate apart.
constexpr int STABLE_RATE = 1;
constexpr int VARIABLE_RATE = 2;
constexpr int NO_REFERRAL = 0;

// Only "stable" selects the stable rate. Any other value, None included, means the variable one.
int rate_mode(nb::handle mode) { return equals(mode, "stable") ? STABLE_RATE : VARIABLE_RATE; }

/// The Pool, as one agent deals with it.
class Pool {
public:
    Pool(const AaveEnv& env, Agent agent, Gas gas)
        : backend_(env.backend()),
          contract_(backend_.contract(POOL)),
          agent_(std::move(agent)),
          gas_(gas) {}

    // The Pool collects tokens by transferring them from the agent, which the token contract
    // permits only after an approval. Operations in which the agent pays must call this before
    // `send`.
    void approve(const nb::str& token) const { agent_.approve(POOL, token); }
    nb::object asset(const nb::str& token) const { return backend_.address_of(token); }

    // The arguments travel by position, so they must stand in the order of the Pool's own
    // function. The transaction's options are built from the gas settings and the agent's address.
    Receipt send(Identifier function, const auto&... arguments) const {
        return backend_.transact(contract_.function(function), make_list(arguments...),
                                 gas_.as_gas_price(agent_.address()));
    }

private:
    // Declared before `contract_`, which is initialised from it: members are initialised in order
    // of declaration.
    Backend backend_;
    Contract contract_;
    Agent agent_;
    Gas gas_;
};

Receipt supply(const AaveEnv& env, const Agent& agent, const nb::str& token, const nb::int_& amount,
               const Number& gas, const Number& gas_price) {
    const Pool pool(env, agent, {gas, gas_price});
    pool.approve(token);
    // The third argument is the account credited with the deposit, here the agent that pays for
    // it.
    return pool.send("supply", pool.asset(token), amount, agent.address(), NO_REFERRAL);
}

// No approval is needed, since the Pool pays out here.
Receipt withdraw(const AaveEnv& env, const nb::str& token, const nb::int_& amount, const Agent& to,
                 const Number& gas, const Number& gas_price) {
    const Pool pool(env, to, {gas, gas_price});
    auto receipt = pool.send("withdraw", pool.asset(token), amount, to.address());
    // Comes after the transaction, so a withdrawal that throws leaves the agent's list of assets
    // unchanged.
    to.add_asset(token);
    return receipt;
}

nb::object withdraw_all(const AaveEnv& env, const nb::str& token, const Agent& to,
                        const Number& gas, const Number& gas_price) {
    // To the Pool, the largest amount means the whole balance.
    return env.attr("_withdraw")("token_name"_a = token, "amount"_a = global("MAX_UINT256"),
                                 "to"_a = to, "gas"_a = gas, "gas_price"_a = gas_price);
}

Receipt borrow(const AaveEnv& env, const nb::str& token, const nb::int_& amount, nb::handle mode,
               const Agent& agent, const Number& gas, const Number& gas_price) {
    const Pool pool(env, agent, {gas, gas_price});
    // The last argument is the account that bears the debt, so the agent borrows for itself.
    auto receipt = pool.send("borrow", pool.asset(token), amount, rate_mode(mode), NO_REFERRAL,
                             agent.address());
    agent.add_asset(token);
    return receipt;
}

// The agent pays off its own debt, named by the last argument. An amount above the debt is no
// error: the Pool takes what is owed.
Receipt repay(const AaveEnv& env, const nb::str& token, const nb::int_& amount, nb::handle mode,
              const Agent& agent, const Number& gas, const Number& gas_price) {
    const Pool pool(env, agent, {gas, gas_price});
    pool.approve(token);
    return pool.send("repay", pool.asset(token), amount, rate_mode(mode), agent.address());
}

/// Calls the environment's `_borrow` or `_repay`.
nb::object change_debt(const AaveEnv& env, const char* operation, nb::handle token,
                       nb::handle amount, nb::handle mode, const Agent& agent, Gas gas) {
    return env.attr(operation)("token_name"_a = token, "amount"_a = amount, "mode"_a = mode,
                               "agent"_a = agent, "gas"_a = gas.limit, "gas_price"_a = gas.price);
}

nb::object repay_all(const AaveEnv& env, const nb::str& token, nb::handle mode, const Agent& agent,
                     const Number& gas, const Number& gas_price) {
    // The reported debt is rounded. The Pool takes no more than it is owed, so offer plenty.
    const nb::object debt = env.to_raw(env.account_data(agent, token).attr("totalDebt"), token);
    // With a reported debt of 100 and a true one of 100.004, 200 is offered and 100.004 is taken.
    return change_debt(env, "_repay", token, debt * nb::int_(2), mode, agent, {gas, gas_price});
}

// Chosen at compile time: both directions share one body and differ in the guard, the sign of the
// difference and the method called.
enum class Direction : bool { repay, borrow };

template <Direction direction>
nb::object to_health_factor(const AaveEnv& env, const nb::str& token, double factor,
                            nb::handle mode, const Agent& agent, const Number& gas,
                            const Number& gas_price) {
    constexpr bool BORROWS = direction == Direction::borrow;
    const nb::float_ target(factor);
    const nb::object account = env.account_data(agent, token);
    // Both comparisons are strict, so an account exactly at the target is refused in either
    // direction.
    if (BORROWS)
        assert_that(account.attr("healthFactor") > target,
                    "Can't borrow to a higher health factor");
    else
        assert_that(account.attr("healthFactor") < target, "Can't repay to a lower health factor");

    const nb::object debt = account.attr("totalDebt");
    // The debt at which ltv times collateral over debt equals the factor. With ltv 0.8, collateral
    // 1000 and factor 2 it is 0.8 * 1000 / 2 = 400. The factor arrives as a float, and Python's
    // Decimal refuses to be divided by one, hence the conversion.
    const nb::object target_debt =
        Decimal::of(account.attr("ltv")) * account.attr("totalCollateral") / Decimal::of(target);
    // With a target of 400, a debt of 300 means borrowing 100 and a debt of 500 means repaying
    // 100. If the liquidation threshold is 0.85, a debt of 410 has a health factor of 850 / 410,
    // about 2.07, which passes the borrowing guard for 2, yet the difference is -10. Then nothing
    // is sent and the caller gets None instead of a receipt.
    const nb::object amount = env.to_raw(BORROWS ? target_debt - debt : debt - target_debt, token);
    // The Pool's health factor lies above the ratio aimed at here, so the guard can pass with the
    // debt already where it should be.
    if (amount <= nb::int_(0)) return nb::none();
    return change_debt(env, BORROWS ? "_borrow" : "_repay", token, amount, mode, agent,
                       {gas, gas_price});
}

Receipt liquidation(const AaveEnv& env, const nb::str& collateral, const nb::str& debt,
                    const nb::str& user, const nb::int_& debt_to_cover, const Agent& agent,
                    const Number& gas, const Number& gas_price) {
    // False has the Pool pay the liquidator in the collateral token itself, not in the
    // interest-bearing one. That is why `collateral` is added to the agent's assets below.
    constexpr bool RECEIVE_A_TOKENS = false;
    const Pool pool(env, agent, {gas, gas_price});
    pool.approve(collateral);
    pool.approve(debt);
    // Looked up one after the other: C++ fixes no order among a call's arguments.
    const nb::object collateral_asset = pool.asset(collateral);
    const nb::object debt_asset = pool.asset(debt);
    auto receipt = pool.send("liquidationCall", collateral_asset, debt_asset, user, debt_to_cover,
                             RECEIVE_A_TOKENS);
    agent.add_asset(collateral);
    return receipt;
}

// The Pool pays the loan to `receiver`, not to the agent, so no asset is added to the agent.
// `params` is handed on to the receiver as it is.
Receipt flash_loan_simple(const AaveEnv& env, const Agent& agent, const nb::str& receiver,
                          const nb::str& token, const nb::int_& amount, const nb::bytes& params,
                          const nb::int_& referral, const Number& gas, const Number& gas_price) {
    const Pool pool(env, agent, {gas, gas_price});
    pool.approve(token);
    return pool.send("flashLoanSimple", receiver, pool.asset(token), amount, params, referral);
}

}  // namespace

void add_pool_operations(Class& environment) {
    // These shared descriptions bind by position: in each `def` they must follow the order of the
    // C++ parameters after the environment, or a keyword would reach the wrong one.
    const auto token = "token_name"_a;
    // Lets None through to `rate_mode`, which takes it for the variable rate.
    const auto mode = "mode"_a.none();
    const auto gas = "gas"_a = nb::none();
    const auto gas_price = "gas_price"_a = nb::none();
    environment
        .def("_supply", supply, "Supply collateral to the pool.", "from_agent"_a, token, "amount"_a,
             gas, gas_price)
        .def("_withdraw", withdraw, nullptr, token, "amount"_a, "to"_a, gas, gas_price)
        .def("_withdraw_all", withdraw_all, "Withdraw all collateral.", token, "to"_a, gas,
             gas_price)
        .def("_borrow", borrow, nullptr, token, "amount"_a, mode, "agent"_a, gas, gas_price)
        .def("_borrow_to_health_factor", to_health_factor<Direction::borrow>,
             "Borrow until loan-to-value times collateral over debt is `factor`.", token,
             "factor"_a, mode, "agent"_a, gas, gas_price)
        .def("_repay", repay, nullptr, token, "amount"_a, mode, "agent"_a, gas, gas_price)
        .def("_repay_all", repay_all, nullptr, token, mode, "agent"_a, gas, gas_price)
        .def("_repay_to_health_factor", to_health_factor<Direction::repay>,
             "Repay until loan-to-value times collateral over debt is `factor`.", token, "factor"_a,
             mode, "agent"_a, gas, gas_price)
        .def("_liquidation", liquidation, "Cover another account's debt for its collateral.",
             "collateral_name"_a, "debt_name"_a, "user_address"_a, "deptToCover"_a, "agent"_a, gas,
             gas_price)
        .def(
            "_flash_loan_simple", flash_loan_simple,
            "Lend to a contract that repays within the transaction, as \"FlashLoanReciever\" does.",
            "agent"_a, "receiverAddress"_a, "asset_name"_a, "amount"_a, "params"_a = nb::bytes(""),
            "referralCode"_a = 0, gas, gas_price);
}

}  // namespace vorn::aave

// One block: its recorded prices, then its actions.
#include "aave.hpp"
#include "interop/logger.hpp"
#include "interop/refusals.hpp"

namespace vorn::aave {
namespace {

// The constructor loaded `_price_data` for the whole date range, keyed by block and then by token
// name. The current block picks its entry, and a block without one raises `KeyError`.
void write_prices(const AaveEnv& env) {
    const Backend backend = env.backend();
    const nb::object block = env.obs().block();
    const nb::object set_price = backend.contract(SETTABLE_ORACLE).function("setAssetPrice");
    for (const auto item : env.attr("_price_data")[block].attr("items")()) {
        const auto [token, price] = unpack<2>(item);
        // The records know tokens by name but the oracle knows them by address, hence the
        // translation. Each price is a transaction of its own and goes out as recorded, without
        // scaling.
        backend.transact_by_keyword(set_price, make_list(backend.address_of(token), price),
                                    nb::dict());
    }
}

// A thin view of a Python action. Each accessor reads its attribute when called, so a kind of
// action that lacks one, such as an amount, fails only if the code for that kind asks for it.
struct Action : nb::object {
    VORN_HANDLE(Action, "BaseAction")

    Agent agent() const { return attr("agent"); }
    nb::object token() const { return attr("token_name"); }
    nb::object amount() const { return attr("amount"); }
    nb::object mode() const { return attr("mode"); }
    nb::object factor() const { return attr("factor"); }
    // Instances of subclasses count as well.
    bool is_a(Identifier kind) const { return nb::isinstance(*this, global(kind)); }

    void log(const char* deed, const auto&... details) const {
        // The level is tested before the agent's name is fetched and the text is put together. The
        // details were already evaluated by the caller.
        if (logger::info_enabled())
            logger::info("AAVEv3 ", deed, " made by ", agent().name(), details...);
    }
};

void supply(const AaveEnv& env, const Action& action) {
    // Converted before the log line, so an amount that can't be converted leaves no report of a
    // supply. The log shows the amount as the agent stated it, and the environment gets the raw
    // one.
    const nb::object raw = env.to_raw(action.amount(), action.token());
    action.log("supply", " of ", action.amount(), " ", action.token());
    // Called as a Python attribute, not as the C++ function behind it, so a subclass that
    // overrides `_supply` is respected. The other deeds here do the same.
    env.attr("_supply")("from_agent"_a = action.agent(), "token_name"_a = action.token(),
                        "amount"_a = raw);
}

void withdraw(const AaveEnv& env, const Action& action) {
    const nb::object raw = env.to_raw(action.amount(), action.token());
    action.log("withdraw", " of ", action.amount(), " ", action.token());
    env.attr("_withdraw")("token_name"_a = action.token(), "amount"_a = raw,
                          "to"_a = action.agent());
}

// There is no amount to convert: the environment's method asks for the largest possible one.
void withdraw_all(const AaveEnv& env, const Action& action) {
    action.log("withdraw_all", " ", action.token());
    env.attr("_withdraw_all")("token_name"_a = action.token(), "to"_a = action.agent());
}

/// `deed` is "borrow" or "repay", here and below; `operation` is the environment's method for it.
void change_debt(const AaveEnv& env, const Action& action, const char* deed, Identifier operation) {
    const nb::object token = action.token();
    const nb::object amount = action.amount();
    const nb::object mode = action.mode();
    const nb::object raw = env.to_raw(amount, token);
    action.log(deed, " of ", amount, " ", token, " on ", mode, " rate");
    env.attr(operation)("token_name"_a = token, "amount"_a = raw, "mode"_a = mode,
                        "agent"_a = action.agent());
}

void aim_at_health_factor(const AaveEnv& env, const Action& action, const char* deed) {
    action.log(deed, " of ", action.token(), " on ", action.mode(), " rate to a health factor of ",
               action.factor());
    // The name is built from `deed`: "borrow" gives `_borrow_to_health_factor`. The words that
    // `carry_out` passes must therefore match the registered names. The factor is a ratio and is
    // not converted to raw units.
    env.attr(text("_", deed, "_to_health_factor"))(
        "token_name"_a = action.token(), "factor"_a = action.factor(), "mode"_a = action.mode(),
        "agent"_a = action.agent());
}

// The action carries no amount; `_repay_all` derives one from the debt that the account reports.
void repay_all(const AaveEnv& env, const Action& action) {
    action.log("repay", " of ", action.token(), " on ", action.mode(), " rate");
    env.attr("_repay_all")("token_name"_a = action.token(), "mode"_a = action.mode(),
                           "agent"_a = action.agent());
}

void liquidate(const AaveEnv& env, const Action& action) {
    const nb::object user = action.attr("user");
    const nb::object collateral = action.attr("collateral");
    const nb::object debt = action.attr("debt");
    action.log("full liquidation", " for positions of user ", user, " with collateral ", collateral,
               " and debt ", debt);
    // The largest amount asks for as much as possible, and the Pool cuts it down to what may be
    // liquidated. The keyword `deptToCover` has to be spelt as it is registered with
    // `_liquidation`.
    env.attr("_liquidation")("collateral_name"_a = collateral, "debt_name"_a = debt,
                             "user_address"_a = user, "deptToCover"_a = global("MAX_UINT256"),
                             "agent"_a = action.agent());
}

// Tests the kinds in turn and the first match wins, so a class derived from another in this chain
// would have to be tested before its parent. An action that matches none raises `ValueError`.
void carry_out(const AaveEnv& env, const Action& action) {
    action.agent();  // without one it is no action of any kind
    if (action.is_a("AAVEv3Supply")) return supply(env, action);
    if (action.is_a("AAVEv3Withdraw")) return withdraw(env, action);
    if (action.is_a("AAVEv3WithdrawAll")) return withdraw_all(env, action);
    if (action.is_a("AAVEv3Borrow")) return change_debt(env, action, "borrow", "_borrow");
    if (action.is_a("AAVEv3BorrowToHealthFactor"))
        return aim_at_health_factor(env, action, "borrow");
    if (action.is_a("AAVEv3Repay")) return change_debt(env, action, "repay", "_repay");
    if (action.is_a("AAVEv3RepayAll")) return repay_all(env, action);
    if (action.is_a("AAVEv3RepayToHealthFactor")) return aim_at_health_factor(env, action, "repay");
    if (action.is_a("AAVEv3FullLiquidation")) return liquidate(env, action);
    raise(PyExc_ValueError, "Unsupported action type: ", action.type());
}

void step(const AaveEnv& env, const nb::iterable& actions) {
    // Actions run one after another, so each meets the market as the earlier ones left it.
    // `borrow` doesn't check the type; an object that is no action is found out inside
    // `carry_out`.
    for (const auto action : actions)
        carry_out_named(action, [&] { carry_out(env, nb::borrow<Action>(action)); });
}

}  // namespace

void add_blocks(Class& environment) {
    environment
        .def("_contract_corrections", write_prices,
             "Write the block's recorded prices to the oracle.")
        .def("_step", step, "Carry out a block's actions, in order.", "actions"_a);
}

}  // namespace vorn::aave

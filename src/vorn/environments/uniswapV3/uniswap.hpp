#pragma once

#include "interop/environment.hpp"
#include "interop/module.hpp"

namespace vorn::uniswap {

using math::Amounts;

/// What a look-up answers in the place of a token id when there is no such position.
inline constexpr int NO_POSITION = -1;

/// A deadline that never passes, and a price that is never too high.
inline nb::object unlimited() { return global("MAX_UINT256"); }

inline Deployments deployments() { return Deployments::bound_as("deploy_cfg"); }

/// The table's pools and contracts on the chain that `CHAIN` names now, which may not be the
/// chain that the configuration was loaded for.
inline nb::object chain_section() {
    return NetworkConfig::bound().section(environment_variables()["CHAIN"], "UniswapV3");
}

struct UniV3Env : Environment {
    NB_OBJECT_DEFAULT(UniV3Env, Environment, "UniV3Env", accepts_anything)

    UniV3Obs obs() const { return attr("obs"); }
    nb::object pool_fee(nb::handle pool) const { return global("get_pool_fee")(backend(), pool); }
    Int sqrt_price(nb::handle pool) const { return to_int(obs().slot0(pool).sqrt_price); }

    /// The observed pools, each once even if it was named twice.
    nb::object distinct_pools() const {
        return nb::handle(&PyDict_Type).attr("fromkeys")(obs().pools());
    }

    /// Whether an agent's actions are recorded history.
    bool replays(const Agent& agent) const { return agent.is(market_agent()); }

    /// The id of the position that the environment opened for the agent, if there is one.
    std::optional<nb::object> find_position(const Agent& agent, nb::handle pool,
                                            nb::handle tick_range) const {
        nb::object token_id = attr("_has_position")(agent, pool, tick_range);
        if (token_id.equal(nb::int_(NO_POSITION))) return std::nullopt;
        return token_id;
    }

    /// Sends a function of the position manager that takes one argument.
    Receipt manage(const char* function, nb::handle argument, nb::handle settings) const {
        return backend().transact(backend().contract(POSITION_MANAGER).function(function),
                                  make_list(argument), settings);
    }
};

/// The parameters that end every action's list.
inline auto gas_parameter() { return "gas"_a = nb::none(); }
inline auto gas_price_parameter() { return "gas_price"_a = nb::none(); }

void add_construction(Module& module, Class& environment);
void add_contract_setup(Class& environment);
void add_liquidity_maps(Module& module);
void add_initial_state(Module& module, Class& environment);
void add_position_map(Class& environment);
void add_positions(Class& environment);
void add_replayed_burns(Class& environment);
void add_quotes(Class& environment);
void add_swaps(Class& environment);
void add_fees(Class& environment);
void add_dispatch(Class& environment);

}  // namespace vorn::uniswap

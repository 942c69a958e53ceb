/*
 * Holds what the sources of the Aave environment share: a typed handle on the Python environment
 * with helpers over its observations, and the functions that add methods to its class.
 */
#pragma once

#include "interop/environment.hpp"
#include "interop/module.hpp"

namespace vorn::aave {

inline constexpr const char* POOL = "Pool";

struct AaveEnv : Environment {
    NB_OBJECT_DEFAULT(AaveEnv, Environment, "AAVEv3Env", accepts_anything)

    nb::object account_data(const Agent& agent, nb::handle token) const {
        return obs().attr("get_user_account_data")(agent.address(), token);
    }

    // The scale is the token's own, so a raw amount of one token means nothing for another.
    nb::object to_raw(nb::handle amount, nb::handle token) const {
        return money::to_machine_format(amount, obs().token_decimals(token));
    }
};

void add_setup(Class& environment);
void add_pool_operations(Class& environment);
void add_blocks(Class& environment);

}  // namespace vorn::aave

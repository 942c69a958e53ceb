// A step's action that a contract refuses.
#pragma once

#include "interop/backend.hpp"

namespace vorn {

/// Adds to a revert's message the agent whose action it refused, and the action, keeping the
/// contract's reason at its start and the error's type and data as they are.
void name_refused_action(const nb::python_error& revert, nb::handle action);

/// Carries out `action` by `attempt`, so that a contract's refusal of it says whose and which
/// action it was. Only a failing action pays for that.
void carry_out_named(nb::handle action, const auto& attempt) {
    try {
        attempt();
    } catch (const nb::python_error& error) {
        if (is_revert(error)) name_refused_action(error, action);
        throw;
    }
}

}  // namespace vorn

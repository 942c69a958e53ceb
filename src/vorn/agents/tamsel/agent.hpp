/*
 * Declares the four steps that build the agent class, and looks up deployments and constants under
 * the names the agent module imports.
 */
#pragma once

#include "interop/agent.hpp"
#include "interop/module.hpp"
#include "interop/money.hpp"

namespace vorn::agents {

inline Deployments deployments() { return Deployments::bound_as("parser"); }

inline nb::object constant(const char* name) { return global("constants").attr(name); }

void add_identity(Class& agent);
void add_holdings(Class& agent);
void add_funding(Class& agent);
void add_answers(Class& agent);

}  // namespace vorn::agents

#pragma once

#include "interop/environment.hpp"
#include "interop/module.hpp"

namespace vorn::environments {

/// Ends each phase in the log.
inline constexpr const char* CLOSING_RULE = "==========================================\n";

/// Asks every agent for its reward, done flag and information, and keeps the answers.
void collect_answers(const Environment& env);

void add_construction(Class& environment);
void add_reset(Class& environment);
void add_loop(Module& module, Class& environment);

}  // namespace vorn::environments

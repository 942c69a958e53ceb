#pragma once

#include "interop/module.hpp"
#include "interop/observation.hpp"

namespace vorn::observations {

/// The contracts hold a pool's fee in millionths.
inline constexpr int FEE_DECIMALS = 6;

void add_pool_facts(Module& module);
void add_price_formulas(Module& module);
void add_liquidity_formulas(Module& module);

void add_pool_state(Class& obs);
void add_positions(Class& obs);
void add_market_views(Class& obs);

}  // namespace vorn::observations

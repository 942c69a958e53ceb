/*
 * Declares a market model that inherits its empty `predict` from `NoMarket`, which must be
 * imported before it is named.
 */
#include "interop/module.hpp"

VORN_MODULE(aaveV3, module) {
    module.doc("The market model of Aave V3.");
    module.import_from("vorn.market_models.base_model", {"NoMarket"});
    module.add_class("AaveV3DefaultModel",
                     "No actions: the oracle's recorded prices carry the market.",
                     global("NoMarket"));
}

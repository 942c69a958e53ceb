/*
 * Registers a Python class that reads an Aave V3 market through a backend and restates an
 * account's standing in units of one chosen token. A request for account data first asks the
 * oracle for the token's price, then reads the account from the Pool and divides its amounts by
 * that price. Both contracts quote in the market's base currency, so the division cancels it. The
 * list of tokens comes from the network's configuration and needs no call to the chain.
 */
#include "interop/module.hpp"
#include "interop/observation.hpp"

namespace vorn {
namespace {

constexpr int BASIS_POINT_DECIMALS = 4;
constexpr int WAD_DECIMALS = 18;

nb::list tokens(const Observation& /*obs*/) {
    const auto network = NetworkConfig::bound();
    nb::list names;
    for (const auto item : network.section(network.chain(), "Tokens").attr("items")()) {
        const auto [name, entry] = unpack<2>(item);
        const bool is_priced = equals(entry["abi"], "ERC20") || equals(name, "ETH");
        // An entry without an address is left out even when its abi is ERC20, because the oracle
        // is asked by address.
        if (is_priced && contains(entry, "address"_s)) names.append(name);
    }
    return names;
}

Decimal market_price(const Backend& backend, const nb::str& token) {
    // To an oracle the zero address is not ether but its own base currency.
    const nb::object asset = backend.address_of(equals(token, "ETH") ? "WETH"_s : token);
    const nb::object price = backend.read(SETTABLE_ORACLE, "getAssetPrice", asset);
    // An oracle answers zero for an asset that it has no price for, and the caller divides by this
    // result.
    if (!truth(price)) raise(PyExc_ValueError, "The market has no price for ", token, ".");
    return Decimal::of(price);
}

nb::object get_user_account_data(const Observation& obs, const nb::str& address,
                                 const nb::str& token_name) {
    const Decimal price = market_price(obs.backend(), token_name);
    // The order is the Pool's own: three amounts in the base currency, two figures in basis
    // points, and the health factor with 18 decimals.
    const auto [collateral, debt, available, threshold, ltv, health_factor] =
        unpack<6>(obs.backend().read("Pool", "getUserAccountData", address));
    // With 8 decimals on both sides, a collateral of 300000000000 at a price of 150000000000 gives
    // 2 tokens. A threshold of 8250 becomes 0.825. An account without debt has the largest uint256
    // as its health factor, so expect a huge number there.
    return global("UserAccountData")(collateral / price, debt / price, available / price,
                                     money::to_human_format(threshold, BASIS_POINT_DECIMALS),
                                     money::to_human_format(ltv, BASIS_POINT_DECIMALS),
                                     money::to_human_format(health_factor, WAD_DECIMALS));
}

}  // namespace
}  // namespace vorn

VORN_MODULE(aaveV3, module) {
    module.doc("The observation of an Aave V3 market.");
    module.import_from("vorn.config", {"cfg"});
    module.import_as("vorn.money", "money");
    module.import_from("vorn.observations.base_observation", {"BaseObs"});

    const nb::handle decimal = Decimal::python_type();
    module
        .add_class("UserAccountData",
                   "An account's standing with the Pool: three amounts in units of one token, two "
                   "fractions, and the health factor, below 1 of which it can be liquidated.")
        .fields({{"totalCollateral", decimal},
                 {"totalDebt", decimal},
                 {"availableBorrows", decimal},
                 {"currentLiquidationThreshold", decimal},
                 {"ltv", decimal},
                 {"healthFactor", decimal}});

    // BaseObs has to be imported before this. The constructor is inherited from it, while `tokens`
    // takes the place of a base method that raises.
    module.add_class("AAVEv3Obs", "A view of the Aave V3 market.", global("BaseObs"))
        .def("tokens", tokens, "Every token of the deployment table that can have a price.")
        .def("get_user_account_data", get_user_account_data,
             "The `UserAccountData` of an address, in units of `token_name` at the price that the "
             "market uses now.",
             "address"_a, "token_name"_a);
}

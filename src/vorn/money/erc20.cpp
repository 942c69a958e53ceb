/*
 * Reads a token's decimals and symbol and sets allowances, with ether answered apart because it
 * has no token contract to ask. The two look-ups are memoised, while `approve` acts on the chain
 * and must run each time.
 */
#include "interop/backend.hpp"
#include "interop/module.hpp"

namespace vorn {
namespace {

bool is_ether(const nb::str& address) { return address.equal(global("ZERO_ADDRESS")); }

// `token` is a registered name here, whereas `get_symbol` takes an address; hence the two
// different tests for ether.
std::optional<nb::int_> get_decimals(const Backend& backend, const nb::str& token) {
    if (equals(token, "ETH")) return nb::int_(ETHER_DECIMALS);
    return expect_or_none<nb::int_>(backend.read(token, "decimals"));
}

std::optional<nb::str> get_symbol(const Backend& backend, const nb::str& address) {
    if (is_ether(address)) return "ETH"_s;
    const auto token = backend.contract_at(address, "ERC20");
    return expect_or_none<nb::str>(backend.call(token.function("symbol"), nb::list()));
}

std::optional<Receipt> approve(const Backend& backend, const nb::str& token_address,
                               const nb::str& grantee_address, const nb::str& owner,
                               const nb::int_& allowance) {
    // Ether is sent with a transaction and needs no allowance, so nothing is sent and the result
    // is none.
    if (is_ether(token_address)) return std::nullopt;
    const nb::object function = backend.contract_at(token_address, "ERC20").function("approve");
    const auto allow = [&](const nb::int_& amount) {
        return backend.transact(function, nb::make_tuple(grantee_address, amount), sent_by(owner));
    };

    Receipt receipt;
    // Only this first attempt may fail quietly. Raising 50 to 80 on a token that refuses it takes
    // a failed 80, then 0, then 80 again; an error in either of the last two reaches the caller.
    if (succeeds([&] { receipt = allow(allowance); })) return receipt;
    allow(nb::int_(0));  // tokens such as USDT change an allowance only from or to zero
    return allow(allowance);
}

}  // namespace
}  // namespace vorn

VORN_MODULE(erc20, module) {
    module.doc("ERC20 logic.");
    module.import_from("web3.types", {"TxReceipt"});
    module.import_from("vorn.network.base_backend", {"BaseBackend"});
    module.import_from("vorn.network.constants", {"ZERO_ADDRESS"});

    module.memoised("get_decimals", get_decimals, "The decimals of a registered token.",
                    "backend"_a, "token"_a);
    module.memoised("get_symbol", get_symbol, "The symbol that the token at an address gives.",
                    "backend"_a, "address"_a);
    module.def("approve", approve, "Let `grantee_address` move `allowance` of the owner's tokens.",
               "backend"_a, "token_address"_a, "grantee_address"_a, "owner"_a, "allowance"_a);
}

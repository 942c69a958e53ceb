/*
 * Gives C++ callers a typed view of a Python agent. It keeps no data of its own: each method looks
 * up an attribute by name on the Python object, so overrides in Python subclasses take effect, and
 * a misspelt or missing name shows only at run time, as a Python error.
 */
#pragma once

#include "interop/backend.hpp"

namespace vorn {

/// The token name under which agents hold Uniswap V3 positions.
inline constexpr const char* POSITION_NFT = "UNI-V3-POS";

struct Agent : nb::object {
    VORN_HANDLE(Agent, "BaseAgent")

    nb::object name() const { return attr("name"); }
    nb::object id() const { return attr("id"); }
    nb::object address() const { return attr("account").attr("address"); }
    Backend backend() const { return attr("backend"); }
    nb::object initial_portfolio() const { return attr("initial_portfolio"); }

    nb::object assets() const { return attr("_assets"); }
    /// The pairs of token name and token id.
    nb::object nfts() const { return attr("_nfts"); }
    void add_asset(const auto& token) const { attr("add_asset")(token); }
    // The keywords are part of the contract: a Python override must keep the parameter names
    // `token` and `token_id`.
    void add_nft(const auto& token, nb::handle token_id) const {
        attr("add_nft")("token"_a = token, "token_id"_a = token_id);
    }

    nb::object quantity(nb::handle token) const { return attr("quantity")(token); }
    nb::object portfolio() const { return attr("portfolio")(); }
    nb::object erc20_portfolio() const { return attr("erc20_portfolio")(); }
    nb::object erc721_portfolio() const { return attr("erc721_portfolio")(); }

    // Passed by position, so the order must match the Python method's.
    void fund_erc20(nb::handle token, nb::handle source, nb::handle quantity) const {
        attr("fund_erc20")(token, source, quantity);
    }
    void approve(const auto& grantee, nb::handle token) const {
        attr("approve")("grantee"_a = grantee, "token"_a = token);
    }
};

}  // namespace vorn

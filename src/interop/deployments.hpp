// The configuration and its deployment table.
#pragma once

#include "interop/python.hpp"

namespace vorn {

/// `cfg.network`. The module may bind `cfg`; one that must load without a configuration does not.
struct NetworkConfig : nb::object {
    VORN_HANDLE(NetworkConfig, "NetworkConfig")

    static NetworkConfig bound() { return global("cfg").attr("network"); }
    static NetworkConfig loaded() { return imported("vorn.config", "cfg").attr("network"); }

    nb::object chain() const { return attr("chain"); }
    nb::object rpc_url() const { return attr("rpc_url"); }
    nb::object abi(nb::handle name) const { return attr("abis")[name]; }
    nb::object creation_code(nb::handle name) const { return attr("creation_codes")[name]; }

    /// The entries of one protocol on one chain, by name.
    nb::object section(nb::handle chain, const auto& protocol) const {
        return attr("deployments")[chain][protocol];
    }
};

/// The module `vorn.config.deployments`.
struct Deployments : nb::object {
    VORN_HANDLE(Deployments, "module")

    static Deployments bound_as(const char* name) { return nb::borrow<Deployments>(global(name)); }

    nb::object abi(const auto& protocol, const auto& name) const {
        return attr("get_abi")(protocol, name);
    }
    nb::object address(const auto& protocol, const auto& name) const {
        return attr("get_address")(protocol, name);
    }
    nb::object decimals(nb::handle token) const { return attr("get_decimals")(token); }
    nb::object pool_tokens(nb::handle pool) const { return attr("get_tokens")("UniswapV3", pool); }
    bool is_erc20(nb::handle token) const { return equals(abi("Tokens", token), "ERC20"); }

    /// The source that gives all it has, and the one that gives stated quantities.
    nb::object whole_source(nb::handle token) const { return at(sources(token), 0); }
    nb::object shared_source(nb::handle token) const { return at(sources(token), 1); }

private:
    nb::object sources(nb::handle token) const { return attr("get_token_sources")(token); }
};

}  // namespace vorn

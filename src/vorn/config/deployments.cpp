/*
 * Serves Python with look-ups in the deployment table of the configured chain. The getters share
 * one path: `entry` picks the section for the chain and a protocol, then the named record in it,
 * and each getter takes one field of that record. The token getters differ only in that they fix
 * the section to "Tokens".
 */
#include "interop/deployments.hpp"

#include "interop/module.hpp"

namespace vorn {
namespace {

// Nothing is kept between calls: the bound config and its chain are asked anew each time.
nb::object entry(const nb::str& protocol, const nb::str& name) {
    const auto network = NetworkConfig::bound();
    return network.section(network.chain(), protocol)[name];
}

nb::object get_abi(const nb::str& protocol, const nb::str& name) {
    return entry(protocol, name)["abi"];
}

nb::object get_address(const nb::str& protocol, const nb::str& name) {
    return entry(protocol, name)["address"];
}

nb::object get_decimals(const nb::str& token) { return entry("Tokens"_s, token)["decimals"]; }

nb::tuple get_tokens(const nb::str& protocol, const nb::str& pool) {
    // Callers get a tuple, whatever sequence the table holds, so they can't alter the table
    // through it.
    return nb::tuple(entry(protocol, pool)["tokens"]);
}

nb::tuple get_token_sources(const nb::str& token) {
    return nb::tuple(entry("Tokens"_s, token)["sources"]);
}

}  // namespace
}  // namespace vorn

VORN_MODULE(deployments, module) {
    module.doc("Look-ups in the configured chain's deployment table. A miss is a `KeyError`.");
    module.import_from("vorn.config", {"cfg"});

    module.def("get_abi", get_abi, "The name of a contract's ABI.", "protocol"_a, "name"_a);
    module.def("get_address", get_address, "A contract's address.", "protocol"_a, "name"_a);
    module.def("get_decimals", get_decimals, "A token's decimals.", "token"_a);
    module.def("get_tokens", get_tokens, "The symbols of a pool's tokens, token0 first.",
               "protocol"_a, "pool"_a);
    module.def("get_token_sources", get_token_sources,
               "The addresses that fund agents on a fork: the first gives all it has, the second "
               "gives stated quantities.",
               "token"_a);
}

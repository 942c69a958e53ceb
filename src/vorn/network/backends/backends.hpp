#pragma once

#include "connection.hpp"
#include "interop/module.hpp"

namespace vorn::network {

/// A contract's creation code, linked, with the constructor's arguments appended.
chain::Bytes creation_data(const Backend& backend, const nb::str& artefact, nb::handle arguments,
                           nb::handle method);

Contract deploy_live_contract(const Backend& backend, const nb::str& protocol, const nb::str& name,
                              const Sequence& arguments, const std::optional<nb::str>& method);

/// The entry of the configured chain's deployment table, or none.
nb::object find_deployment(const nb::str& protocol, const nb::str& name);

void add_base_backend(Module& module);
void add_simulated_backends(Module& module);
void add_live_backend(Module& module);

}  // namespace vorn::network

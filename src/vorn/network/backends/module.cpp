/*
 * Defines the Python module of the backends, with the base class added before its kinds.
 */
#include "backends.hpp"

VORN_MODULE(backends, module) {
    module.doc("The three kinds of chain that a simulation can run on.");
    module.import_as("vorn.network.block_date", "block_date");

    network::add_base_backend(module);
    network::add_simulated_backends(module);
    network::add_live_backend(module);
}

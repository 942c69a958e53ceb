/*
 * Defines the Python base class that protocol observations extend. It keeps the backend and the
 * state of the current block as plain Python attributes, which the simulation loop and scripts can
 * set from outside. Token look-ups go through that backend, so they follow whichever one is
 * attached.
 */
#include "interop/module.hpp"
#include "interop/observation.hpp"

namespace vorn {
namespace {

void init(const Observation& obs, const Backend& backend) {
    obs.attr("backend") = backend;
    obs.attr("block") = nb::none();
    obs.attr("date") = nb::none();
    // A new list per instance, so that two observations do not share their fees.
    obs.attr("block_fees") = nb::list();
}

// Raising, instead of returning an empty list, makes a subclass that lacks its own version show up
// at the first call.
nb::list tokens(const Observation& /*obs*/) {
    raise(PyExc_NotImplementedError, "Must be implemented by subclass.");
}

/// Symbols on the chain drift from the table's names, and every later look-up is by name.
nb::object token_symbol(const Observation& obs, const nb::str& address) {
    // None means that the address is not registered; the token's own symbol is looked up just in
    // that case.
    const nb::object name = obs.backend().find_name(address);
    return name.is_none() ? money::get_symbol(obs.backend(), address) : name;
}

nb::object token_decimals(const Observation& obs, const nb::str& token) {
    return money::get_decimals(obs.backend(), token);
}

void add_block_fees(const Observation& obs, const Sequence& gas_prices) {
    // Going through a handle builds a new list from the sequence, so later changes to the caller's
    // sequence do not reach the observation.
    obs.attr("block_fees") = nb::list(nb::handle(gas_prices));
}

}  // namespace
}  // namespace vorn

VORN_MODULE(base_observation, module) {
    module.doc("The base class of all observations.");
    module.import_as("vorn.money", "money");

    module
        .add_class(
            "BaseObs",
            "A view of the chain as it stands.\n\n"
            "`block` is the historical block being simulated. `date` is the script's to set; "
            "the loop clears it before each block. `block_fees` holds the gas prices of the "
            "last step's actions.")
        .def("__init__", init, "Nothing is read yet.", "backend"_a.none())
        .def("tokens", tokens, "The names of the tokens that the protocol deals in.")
        .def("token_symbol", token_symbol,
             "The name that a token is registered under, or else its own symbol.", "address"_a)
        .def("token_decimals", token_decimals, "The decimals of a registered token.", "token"_a)
        .def("add_block_fees", add_block_fees, "Keep a block's gas prices in place of the last's.",
             "gas_prices"_a);
}

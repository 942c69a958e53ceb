// Deploying the contracts of the data directory.
#include "backends.hpp"
#include "failures.hpp"
#include "values.hpp"

namespace vorn::network {
namespace {

/// Creation code holds "__Name", padded with "_", where a library's address belongs.
constexpr std::size_t LINK_SIZE = 2 * sizeof(chain::Address);

// Sends `data` in a message without a recipient, which is how a chain is told to create a
// contract, and takes the new contract's address from the receipt.
chain::Address create(const Backend& backend, chain::Bytes data) {
    const auto connection = connection_of(backend);
    const auto receipt = translating_failures(nb::none(), [&] {
        return connection->transact({.from = connection->default_sender(), .data = std::move(data)},
                                    nb::dict());
    });
    // A failed creation has raised by now, so it is not counted, whereas a library deployed for
    // another contract is.
    backend.count_transaction();
    return to_address(receipt["contractAddress"]);
}

/// Deploys the libraries that the artefact needs.
chain::Bytes linked_code(const Backend& backend, const nb::str& artefact) {
    auto code = expect<nb::str>(NetworkConfig::loaded().creation_code(artefact));
    // Each round replaces one distinct placeholder and searches the new text from its start, until
    // no "__" is left. `replace` fills all uses of the same placeholder at once, so this artefact
    // deploys the library behind it a single time.
    for (std::size_t link = 0; (link = utf8(code).find("__")) != std::string::npos;) {
        // For "__SafeMath" and the 30 underscores after it, 40 characters in all, the slot is the
        // whole run and the library's artefact is "SafeMath". The recursion links and deploys that
        // library's own libraries first.
        const auto slot = text(utf8(code).substr(link, LINK_SIZE));
        const auto library = create(backend, linked_code(backend, text(slot.attr("strip")("_"))));
        // Without its "0x" the address has as many digits as the slot has characters, so the rest
        // of the code keeps its offsets.
        code = text(code.attr("replace")(slot, chain::to_hex(library).substr(2)));
    }
    return to_bytes(code);
}

// An ABI without a constructor entry gives the empty tuple, a constructor that takes no arguments.
chain::abi::Type constructor_inputs(const nb::str& artefact) {
    for (const auto entry : NetworkConfig::loaded().abi(artefact))
        if (equals(entry["type"], "constructor")) return to_abi_type(entry["inputs"]);
    return chain::abi::Type::tuple({});
}

// Under "Tokens" the name is ignored, as those contracts share one artefact. Elsewhere a known
// deployment names its artefact under "abi", and an unknown name is taken for the artefact's own.
nb::str artefact_of(const nb::str& protocol, const nb::str& name) {
    if (equals(protocol, "Tokens")) return "ERC20"_s;
    const nb::object entry = find_deployment(protocol, name);
    return entry.is_none() ? name : expect<nb::str>(entry["abi"]);
}

}  // namespace

// None if the loaded chain's section for the protocol lacks the name, which `artefact_of` relies
// on.
nb::object find_deployment(const nb::str& protocol, const nb::str& name) {
    const auto network = NetworkConfig::loaded();
    return network.section(network.chain(), protocol).attr("get")(name);
}

chain::Bytes creation_data(const Backend& backend, const nb::str& artefact, nb::handle arguments,
                           nb::handle method) {
    const auto inputs = constructor_inputs(artefact);
    nb::object used = nb::borrow(arguments);
    // An alternate deployment may be given more arguments than the constructor takes: of three
    // arguments for two inputs, the first two are kept.
    if (equals(method, "alternate"))
        used = used[nb::slice(inputs.members.size())];
    else if (!method.is_none())
        raise(PyExc_ValueError, "Unknown deployment method: ", method);
    // The arguments are converted before anything is linked, so that unfit ones raise before a
    // library has been deployed for nothing.
    const auto values = to_abi_value(inputs, used);

    auto data = linked_code(backend, artefact);
    chain::abi::encode(inputs, values, data);
    return data;
}

Contract deploy_live_contract(const Backend& backend, const nb::str& protocol, const nb::str& name,
                              const Sequence& arguments, const std::optional<nb::str>& method) {
    const nb::str artefact = artefact_of(protocol, name);
    const auto address =
        create(backend, creation_data(backend, artefact, arguments, nb::cast(method)));
    return backend.contract_at(to_python(address), artefact);
}

}  // namespace vorn::network

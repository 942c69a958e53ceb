#include "contract_function.hpp"

#include "chain/errors.hpp"
#include "owned.hpp"

namespace vorn::network {

using chain::abi::Signature;

struct Invocation::Target {
    chain::Address address;
    /// The function's own signature first, then its overloads.
    std::vector<Signature> signatures;
};

/// Reading an ABI costs more than most calls, so the result stays on the function object.
std::shared_ptr<Invocation::Target> Invocation::target_of(nb::handle function) {
    // An array, not a pointer, so that nanobind keeps its name as one interned string: a new
    // string each time would miss the type's attribute cache, and cost more than the rest.
    static constexpr char ATTRIBUTE[] = "_vorn_target";
    if (const auto kept = nb::getattr(function, ATTRIBUTE, nb::none()); !kept.is_none())
        return from_capsule<Target>(kept);
    if (!nb::isinstance(function, imported("web3.contract.contract", "ContractFunction")))
        raise(PyExc_TypeError, "Expected a contract's function, got ", nb::repr(function));

    auto target = std::make_shared<Target>(Target{to_address(function.attr("address")), {}});
    const nb::object own = function.attr("abi");
    const auto add = [&](nb::handle entry) {
        target->signatures.emplace_back(utf8(entry["name"]),
                                        to_abi_type(entry.attr("get")("inputs", nb::tuple())),
                                        to_abi_type(entry.attr("get")("outputs", nb::tuple())));
    };
    add(own);
    for (const auto entry : function.attr("contract_abi")) {
        const bool is_function = equals(entry.attr("get")("type"), "function");
        if (is_function && entry["name"].equal(own["name"]) && entry.not_equal(own)) add(entry);
    }
    function.attr(ATTRIBUTE) = to_capsule(target);
    return target;
}

Invocation::Invocation(nb::handle function, nb::handle arguments) : target_(target_of(function)) {
    const auto& signatures = target_->signatures;
    const auto fitting =
        std::ranges::find(signatures, nb::len(arguments),
                          [](const Signature& each) { return each.inputs.members.size(); });
    signature_ = fitting == signatures.end() ? signatures.data() : &*fitting;
    data_ = signature_->encode(to_abi_value(signature_->inputs, arguments));
}

chain::Message Invocation::message(const chain::Address& sender) const {
    return {.from = sender, .to = target_->address, .data = data_};
}

nb::object Invocation::decode(chain::ByteView output) const {
    const auto& type = signature_->outputs;
    try {
        const nb::object values = to_python(type, chain::abi::decode(type, output));
        return type.members.size() == 1 ? at(values, 0) : nb::list(values);
    } catch (const chain::BadEncoding& error) {
        raise(imported("web3.exceptions", "BadFunctionCallOutput"), "Could not decode what ",
              signature_->name, " of ", to_python(target_->address), " returned as ", type.text,
              ": ",
              output.empty() ? "it returned nothing. Is the contract deployed?" : error.what());
    }
}

}  // namespace vorn::network

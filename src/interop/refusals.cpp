#include "interop/refusals.hpp"

#include "interop/agent.hpp"

namespace vorn {
namespace {

/// The action as its record prints, with its agent by name: an agent's own repr names no one.
/// An action that is no record prints as it chooses.
nb::str described(nb::handle action) {
    const Agent agent = action.attr("agent");
    if (!truth(imported("dataclasses", "is_dataclass")(action)))
        return text(agent.name(), "'s ", nb::repr(action));
    nb::list fields;
    for (const auto field : imported("dataclasses", "fields")(action)) {
        const nb::str name = field.attr("name");
        if (equals(name, "agent") || !truth(field.attr("repr"))) continue;
        fields.append(text(name, "=", nb::repr(nb::getattr(action, name))));
    }
    return text(agent.name(), "'s ", action.type().attr("__name__"), "(",
                nb::str(", ").attr("join")(fields), ")");
}

}  // namespace

void name_refused_action(const nb::python_error& revert, nb::handle action) {
    const nb::handle error = revert.value();
    const nb::object reason = error.attr("message");
    // web3's words for a revert without a reason, which its error made without a message lacks.
    const nb::str message = text(reason.is_none() ? nb::str("execution reverted") : reason,
                                 ", refusing ", described(action));
    // Changed in place, the error keeps its type, its data and where it was raised.
    const nb::object given = error.attr("args");
    nb::list args(given);
    if (args.size() == 0) args.append(message);
    args[0] = message;
    error.attr("message") = message;
    error.attr("args") = nb::tuple(args);
}

}  // namespace vorn

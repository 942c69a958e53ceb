#include "interop/module.hpp"
#include "interop/money.hpp"

namespace vorn {
namespace {

/// Conversions have a context of their own, with digits to spare for 256 bits: they must be exact
/// on any thread and whatever the script has made of its context.
nb::handle exact() {
    static const nb::handle context = forever(imported("decimal", "Context")(
        "prec"_a = 100, "rounding"_a = imported("decimal", "ROUND_DOWN")));
    return context;
}

nb::int_ to_machine_format(nb::handle amount, const nb::int_& decimals) {
    return nb::int_(exact().attr("scaleb")(money::meant(amount), decimals));
}

/// Ten to the power of `decimals`. Tokens have few kinds of decimals, and a power costs as much as
/// the division that it serves.
nb::object unit_of(const nb::int_& decimals) {
    static const nb::handle units = forever(nb::dict());
    const auto known = nb::borrow<nb::dict>(units);
    if (!known.contains(decimals)) known[decimals] = exact().attr("power")(10, decimals);
    return known[decimals];
}

Decimal to_human_format(const nb::int_& amount, const nb::int_& decimals) {
    // Dividing, unlike shifting the exponent, leaves no trailing zeros.
    return nb::borrow<Decimal>(exact().attr("divide")(amount, unit_of(decimals)));
}

}  // namespace
}  // namespace vorn

VORN_MODULE(format, module) {
    module.doc("Conversions between token units and raw units, exact for every 256-bit amount.");
    module.def("to_machine_format", to_machine_format,
               "Token units to raw units. What is finer than one raw unit is cut off.", "amount"_a,
               "decimals"_a);
    module.def("to_human_format", to_human_format, "Raw units to token units.", "amount"_a,
               "decimals"_a);
}

/*
 * Exposes integer division, rounding to multiples and depth-limited JSON parsing to Python. The
 * arithmetic is done by the math library and the JSON work by the interop helpers; the functions
 * here only fix or translate the rounding direction.
 */
#include "interop/integers.hpp"
#include "interop/json.hpp"
#include "interop/module.hpp"

namespace vorn {
namespace {

// Rounds toward positive infinity for either sign: 7 / 2 gives 4 and -7 / 2 gives -3.
Int div_round_up(const Int& a, const Int& b) { return math::divide(a, b, math::Round::up); }

Int integerdiv(const Int& a, const Int& b, nb::handle round_up) {
    // `Round` has bool as its underlying type, with `up` as true, so the truth value converts
    // directly. None counts as false and rounds down.
    return math::divide(a, b, math::Round{truth(round_up)});
}

}  // namespace
}  // namespace vorn

VORN_MODULE(utils, module) {
    module.doc("Division of integers of any size, and JSON from outside the library.");
    module.def("div_round_up", div_round_up, "The ceiling of `a / b`.", "a"_a, "b"_a);
    module.def("integerdiv", integerdiv, "The ceiling of `a / b` if `round_up`, else its floor.",
               "a"_a, "b"_a, "round_up"_a.none());
    module.def("round_to_nearest_n", math::nearest_multiple,
               "The multiple of `n` nearest to `value`; of two equally near, the higher.",
               "value"_a, "n"_a);
    module.set("MAX_JSON_DEPTH", nb::int_(MAX_JSON_DEPTH));
    module.def(
        "parse_json", parse_json,
        "`json.loads(document)`, refusing nesting deeper than `MAX_JSON_DEPTH` as malformed.",
        "document"_a);
    module.def("check_json_depth", check_json_depth,
               "Raises what `parse_json` raises for a document that nests deeper than "
               "`MAX_JSON_DEPTH`, without parsing it; bytes that `json.loads` cannot decode pass.",
               "document"_a);
}

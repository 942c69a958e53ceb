/*
 * Converts between Python's integers and `Int`, with a short path for values that fit 64 bits and
 * a detour through bytes for the rest. The pair converters unpack two items and send each through
 * `to_int`; ticks then pass `checked_tick` as well.
 */
#include "interop/integers.hpp"

#include <vector>

namespace vorn {

Int to_int(nb::handle value) {
    int overflow = 0;
    const auto small = PyLong_AsLongLongAndOverflow(expect<nb::int_>(value).ptr(), &overflow);
    if (overflow == 0) return small;

    // Called on `int` itself, so a subclass's own `__abs__` has no say. The sign is left to
    // `overflow`, which is -1 for a negative value.
    const nb::object magnitude = nb::handle(&PyLong_Type).attr("__abs__")(value);
    // Rounds up to whole bytes: 2**64 has 65 bits, so (65 + 7) / 8 gives 9.
    const auto size = (nb::cast<std::size_t>(magnitude.attr("bit_length")()) + 7) / 8;
    const auto bytes = expect<nb::bytes>(magnitude.attr("to_bytes")(size, "little"));
    const auto* first = static_cast<const std::uint8_t*>(bytes.data());
    Int number;
    import_bits(number, first, first + size, 8, /*msv_first=*/false);
    return overflow < 0 ? -number : number;
}

nb::int_ to_python(const Int& value) {
    if (abs(value) <= std::numeric_limits<std::int64_t>::max())
        return nb::int_(std::int64_t(value));

    std::vector<std::uint8_t> bytes;
    // Writes the magnitude alone, most significant byte first, hence "big" and the sign put back
    // below.
    export_bits(value, std::back_inserter(bytes), 8);
    nb::object magnitude =
        nb::handle(&PyLong_Type).attr("from_bytes")(nb::bytes(bytes.data(), bytes.size()), "big");
    return nb::borrow<nb::int_>(value < 0 ? -magnitude : magnitude);
}

math::Tick checked_tick(const Int& tick) {
    const Int magnitude = abs(tick);
    assert_that(magnitude <= math::MAX_TICK, "abs(tick) cannot exceed ", math::MAX_TICK, " but is ",
                magnitude);
    return math::Tick(tick % math::power_of_two(math::TICK_BITS));  // matters under -O only
}

math::Amounts to_amounts(nb::handle pair) {
    const auto [token0, token1] = unpack<2>(pair);
    return {to_int(token0), to_int(token1)};
}

math::TickRange to_tick_range(nb::handle pair) {
    const auto [lower, upper] = unpack<2>(pair);
    return {checked_tick(to_int(lower)), checked_tick(to_int(upper))};
}

}  // namespace vorn

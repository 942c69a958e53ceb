// `vorn.common.logger`, which the calling module binds as `logger`.
#pragma once

#include "interop/python.hpp"

namespace vorn::logger {

inline nb::object level(const char* name) { return global("logger").attr("Level").attr(name); }

/// Whether a line of the level would be written. A line that would not costs no text.
inline bool enabled(nb::handle level) { return truth(global("logger").attr("enabled")(level)); }

/// The same for INFO, the level of every step's lines. Its member of `Level` never changes.
inline bool info_enabled() {
    static const nb::handle info = forever(level("INFO"));
    return enabled(info);
}

void info(const auto&... pieces) {
    if (info_enabled()) global("logger").attr("log")(level("INFO"), text(pieces...));
}

void warning(const auto&... pieces) {
    global("logger").attr("log")(level("WARNING"), text(pieces...));
}

/// `color` names a member of `Color`.
void info_in_color(const char* color, const auto&... pieces) {
    if (!info_enabled()) return;
    const nb::object logger = global("logger");
    logger.attr("log")(level("INFO"), text(pieces...),
                       "color"_a = logger.attr("Color").attr(color));
}

}  // namespace vorn::logger

// `vorn.common.logger`, which the calling module binds as `logger`.
#pragma once

#include "interop/python.hpp"

namespace vorn::logger {

inline nb::object level(const char* name) { return global("logger").attr("Level").attr(name); }

void info(const auto&... pieces) { global("logger").attr("log")(level("INFO"), text(pieces...)); }

void warning(const auto&... pieces) {
    global("logger").attr("log")(level("WARNING"), text(pieces...));
}

/// `color` names a member of `Color`.
void info_in_color(const char* color, const auto&... pieces) {
    const nb::object logger = global("logger");
    logger.attr("log")(level("INFO"), text(pieces...),
                       "color"_a = logger.attr("Color").attr(color));
}

}  // namespace vorn::logger

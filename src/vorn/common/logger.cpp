#include "interop/module.hpp"

namespace vorn {
namespace {

/// Set up at the first line, not at import: by then a ".env" file has had its say.
nb::object make_logger() {
    const nb::object logger = imported("logging", "getLogger")("vorn");
    if (!truth(logger.attr("hasHandlers")())) imported("logging", "basicConfig")();
    return logger;
}

/// A level that nobody set is `LOG_LEVEL`'s, also after someone has unset it again (as a test's
/// log capture does when it ends).
void apply_log_level(nb::handle logger) {
    if (!truth(logger.attr("level")))
        logger.attr("setLevel")(environment_variables().attr("get")("LOG_LEVEL", "INFO"));
}

bool is_terminal(nb::handle handler) {
    const nb::object stream = nb::getattr(handler, "stream", nb::none());
    return nb::hasattr(stream, "isatty") && truth(stream.attr("isatty")());
}

/// All handlers get the same text, so one file among them rules colours out.
bool reaches_only_terminals(nb::object logger) {
    for (; !logger.is_none(); logger = logger.attr("parent")) {
        for (const auto handler : logger.attr("handlers"))
            if (!is_terminal(handler)) return false;
        if (!truth(logger.attr("propagate"))) break;
    }
    return true;
}

nb::handle the_logger() {
    static const nb::handle logger = forever(make_logger());
    return logger;
}

bool enabled(const nb::int_& level) {
    const nb::handle logger = the_logger();
    apply_log_level(logger);
    return truth(logger.attr("isEnabledFor")(level));
}

void log_line(const nb::int_& level, nb::handle line, nb::handle color) {
    if (!enabled(level)) return;
    const nb::handle logger = the_logger();

    const nb::object plain = global("Color").attr("RESET");
    if (color.is_none() || color.is(plain) || !reaches_only_terminals(nb::borrow(logger)))
        logger.attr("log")(level, line);
    else
        logger.attr("log")(level, text(color.attr("value"), line, plain.attr("value")));
}

}  // namespace
}  // namespace vorn

VORN_MODULE(logger, module) {
    module.doc("The library's lines, written to the standard logger named \"vorn\".");
    module.add_enum<int>(
        "Level", "The levels of the standard `logging` package.",
        {{"DEBUG", 10}, {"INFO", 20}, {"WARNING", 30}, {"ERROR", 40}, {"CRITICAL", 50}});
    module.add_enum<const char*>("Color", "The colours of a line on a terminal.",
                                 {{"YELLOW", "\033[33m"}, {"RESET", "\033[0m"}});
    module.def("enabled", enabled, "Whether `log` would write a line of this level.", "level"_a);
    module.def("log", log_line, "Write one line, unless `LOG_LEVEL` filters it out.", "level"_a,
               "text"_a, "color"_a = nb::none());
}

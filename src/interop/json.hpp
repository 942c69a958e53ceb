// JSON from outside the library: the node's answers, requests to a simulated chain's port, the
// warehouse's key file, rows and answers.
#pragma once

#include "interop/python.hpp"

namespace vorn {

/// Real answers and key files nest a handful of levels. Python's decoder takes about 130 bytes of
/// C stack a level, so a text within the bound needs some 8 kB of a thread's stack: it fits the
/// smallest that Python gives a thread, 32 KiB, beside the frames of whoever parses.
constexpr std::size_t MAX_JSON_DEPTH = 64;

/// `json.loads(document)`, but a text that nests deeper than `MAX_JSON_DEPTH` is a
/// `json.JSONDecodeError` like any other malformed one. The decoder's own guard is the recursion
/// limit, which web3 raises beyond what a thread's stack holds.
nb::object parse_json(nb::handle document);

/// Raises what `parse_json` would for a document that nests too deep, without parsing it, for
/// answers that a library parses later. Bytes that `json.loads` could not decode pass.
void check_json_depth(nb::handle document);

}  // namespace vorn

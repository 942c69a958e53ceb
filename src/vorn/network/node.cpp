// JSON-RPC to the node at `RPC_URL`. Its address holds the user's key, so no error may show it.
#include "interop/node.hpp"

#include "interop/json.hpp"
#include "interop/module.hpp"

namespace vorn {
namespace {

// Only the first value of the module's `TIMEOUT`, which is looked up anew for each try.
constexpr int TIMEOUT_SECONDS = 20;
constexpr int HTTP_OK = 200;
// The one status that is worth another try.
constexpr int TOO_MANY_REQUESTS = 429;
/// How long to wait before each further try while the node limits our rate.
constexpr std::array PAUSES = {0.25, 0.5, 1.0, 2.0};

// All pieces end up in the message, so whatever the node itself wrote must pass through
// `without_secrets` first.
[[noreturn]] void fail(const auto&... pieces) {
    raise(global("NodeError"), "The node at RPC_URL ", pieces..., ".");
}

// Names the method but does not quote the answer, which might repeat the address.
[[noreturn]] void fail_on_nonsense(nb::handle method) {
    fail("answered ", method, " with nonsense");
}

// The secrets are the stretches of eight or more characters between the address's separators. A
// long host name is among them and gets masked like a key.
void init(const Node& node, const nb::str& url) {
    node.attr("_endpoint") = global("Endpoint")(url);
    // Shorter stretches of an address are words such as "https" and "v2", never keys.
    node.attr("_secrets") = imported("re", "findall")("[^/:@?&=]{8,}", url);
}

/// Providers like to quote the key that they refuse.
nb::object without_secrets(const Node& node, nb::handle value) {
    // As one JSON text, the value can be searched at any depth, keys included.
    nb::object printed = global("Web3").attr("to_json")(value);
    for (const auto secret : node.attr("_secrets"))
        printed = printed.attr("replace")(secret, "***");
    return printed;
}

/// The JSON value of `body`, or none.
nb::object parse(nb::handle body) {
    try {
        return parse_json(body);
    } catch (const nb::python_error& error) {
        // Both malformed JSON and undecodable bytes raise kinds of `ValueError`. A body of `null`
        // gives none as well, and the caller treats them alike.
        if (!error.matches(PyExc_ValueError)) throw;
        return nb::none();
    }
}

// Up to five tries, with 3.75 seconds of pauses in all. If the last one is limited too, its answer
// is returned as it is, and `request` fails on the status.
std::array<nb::object, 2> post_patiently(const Node& node, nb::handle body) {
    const auto post = [&] {
        return unpack<2>(node.attr("_endpoint").attr("post")(body, global("TIMEOUT")));
    };
    auto answer = post();
    for (const double pause : PAUSES) {
        if (!answer[0].equal(nb::int_(TOO_MANY_REQUESTS))) break;
        imported("time", "sleep")(pause);
        answer = post();
    }
    return answer;
}

nb::dict request(const Node& node, const nb::str& method, const Sequence& parameters) {
    nb::dict message;
    message["jsonrpc"] = "2.0";
    message["id"] = 1;
    message["method"] = method;
    message["params"] = parameters;
    const auto [status, body] = post_patiently(node, global("Web3").attr("to_json")(message));
    if (status.equal(nb::int_(TOO_MANY_REQUESTS))) fail("keeps limiting our rate (HTTP 429)");

    const nb::object parsed = parse(body);
    // A body that is no JSON object counts as an empty one, so the checks below need no case for
    // it.
    const auto response =
        nb::isinstance<nb::dict>(parsed) ? nb::borrow<nb::dict>(parsed) : nb::dict();
    // This comes before the check of the HTTP status, so a refusal sent with status 400, say,
    // still reaches the caller with its reason.
    if (nb::isinstance<nb::dict>(response.get("error", nb::none()))) {
        response["error"] = parse(without_secrets(node, response["error"]));
        // Masking may leave text that no longer parses. The error is then none, and one of the two
        // failures below reports the answer without quoting it.
        if (!response["error"].is_none()) return response;
    }
    if (!status.equal(nb::int_(HTTP_OK))) fail("answered ", method, " with HTTP status ", status);
    // An "error" that is not an object ends here, even next to a result.
    if (!response.contains("result") || response.contains("error")) fail_on_nonsense(method);
    return response;
}

nb::object result(const Node& node, const nb::str& method, const Sequence& parameters) {
    const nb::object response = node.request(method, parameters);
    // The error can be quoted, as `request` has already masked it.
    if (contains(response, "error"_s)) fail("refused ", method, ": ", response["error"]);
    return response["result"];
}

nb::object checked(nb::handle value, const char* pattern, nb::handle method) {
    // The whole text must match, so nothing may stand before or after the digits.
    if (!nb::isinstance<nb::str>(value) || imported("re", "fullmatch")(pattern, value).is_none())
        fail_on_nonsense(method);
    return nb::borrow(value);
}

// Python's `int` would also take signs, spaces and underscores, so `digits` must have passed
// `checked`.
nb::object to_number(nb::handle digits) { return nb::handle(&PyLong_Type)(digits, 16); }

nb::object number(const Node& node, const nb::str& method, const Sequence& parameters) {
    // Up to 64 digits, which is 256 bits. A bare "0x" is not a number, though `data` takes it for
    // empty bytes.
    return to_number(checked(node.result(method, parameters), "0x[0-9a-fA-F]{1,64}", method));
}

nb::object data(const Node& node, const nb::str& method, const Sequence& parameters) {
    const auto digits = checked(node.result(method, parameters), "0x(?:[0-9a-fA-F]{2})*", method);
    // `fromhex` does not accept the prefix.
    return nb::handle(&PyBytes_Type).attr("fromhex")(digits.attr("removeprefix")("0x"));
}

nb::dict block(const Node& node, const nb::str& tag) {
    const nb::str method("eth_getBlockByNumber");
    // The `false` asks for the hashes of the block's transactions instead of their full contents.
    const nb::object answer = node.result(method, make_list(tag, false));
    // A null result is how a node says that it does not know the block, so it gets a message of
    // its own.
    if (answer.is_none()) fail("does not have block ", tag);
    if (!nb::isinstance<nb::dict>(answer)) fail_on_nonsense(method);

    const auto header = nb::borrow<nb::dict>(answer);
    // Twelve digits are 48 bits, so both values fit a 64-bit integer, and a double holds them
    // exactly. A missing key becomes none, which `checked` refuses.
    for (const char* key : {"number", "timestamp"})
        header[key] =
            to_number(checked(header.get(key, nb::none()), "0x[0-9a-fA-F]{1,12}", method));
    return header;
}

}  // namespace
}  // namespace vorn

VORN_MODULE(node, module) {
    module.doc("The node that serves the real network. It gets `TIMEOUT` seconds for an answer.");
    // The imported names become globals of this module, where the functions above look them up at
    // each call.
    module.import_from("web3", {"Web3"});
    module.import_from("vorn.network._http", {"Endpoint"});
    module.import_from("vorn.network.errors", {"NodeError"});
    module.set("TIMEOUT", nb::int_(TIMEOUT_SECONDS));

    module.add_class("Node", "A JSON-RPC client whose every failure is a `NodeError`.")
        .def("__init__", init, "Nothing is sent before the first request.", "url"_a)
        .def("request", request, "The response, which holds a \"result\" or an \"error\".",
             "method"_a, "parameters"_a)
        .def("result", result, "The result.", "method"_a, "parameters"_a)
        .def("number", number, "The result as an integer.", "method"_a, "parameters"_a)
        .def("data", data, "The result as bytes.", "method"_a, "parameters"_a)
        .def("block", block, "A block's header, with its number and timestamp as integers.",
             "tag"_a);
}

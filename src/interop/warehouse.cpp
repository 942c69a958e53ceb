/*
 * Opens a BigQuery client from two environment variables, quotes table names for its queries and
 * turns a load's final failure into one short `WarehouseError`. The constructor prepares the
 * retries that `query` passes on and the two exception types by which `read` picks the errors for
 * `fail`; others pass through unchanged.
 */
#include "interop/warehouse.hpp"

#include "interop/json.hpp"

namespace vorn {

nb::str Warehouse::table(const char* dataset, const char* name) {
    // A table's name cannot be a query parameter, so the project must be no more than a name.
    constexpr const char* IDENTIFIER = R"(([a-z0-9.-]+:)?[A-Za-z][A-Za-z0-9_-]*)";
    // An unset variable raises `KeyError` here.
    const nb::object project = environment_variables()["WAREHOUSE_PROJECT"];
    // The whole value must match, since a backtick anywhere in it would end the quoted name early:
    // `example.com:my-project` passes, `my project` does not.
    if (imported("re", "fullmatch")(IDENTIFIER, project).is_none())
        raise(PyExc_ValueError,
              "WAREHOUSE_PROJECT is not a project identifier: ", nb::repr(project));
    return text("`", project, ".", dataset, ".", name, "`");
}

// Members are initialised in the order the class declares them, so `patience_` must stay declared
// before the two retries that use it.
Warehouse::Warehouse(nb::handle loader)
    : patience_(loader.attr("PATIENCE")),
      timeout_(loader.attr("TIMEOUT")),
      retry_(global("bigquery").attr("DEFAULT_RETRY").attr("with_timeout")(patience_)),
      job_retry_(imported("google.cloud.bigquery.retry", "DEFAULT_JOB_RETRY")
                     .attr("with_timeout")(patience_)),
      gave_up_(imported("google.api_core.exceptions", "RetryError")),
      too_deep_(imported("vorn.dataloaders._http", "TooDeep")) {
    const nb::object path = environment_variables()["WAREHOUSE_CREDENTIALS"];
    const nb::object key = imported("pathlib", "Path")(path).attr("read_bytes")();
    const nb::object record = parse_json(key);
    // Valid JSON may also be a list or a bare value, which is refused here with the variable's
    // name.
    if (!nb::isinstance<nb::dict>(record))
        raise(PyExc_ValueError,
              "WAREHOUSE_CREDENTIALS must name a file that holds one JSON object");

    const auto scopes = make_list("https://www.googleapis.com/auth/cloud-platform");
    const nb::object credentials =
        global("service_account")
            .attr("Credentials")
            .attr("from_service_account_info")(record, "scopes"_a = scopes);
    const nb::object session = imported("vorn.dataloaders._http", "session")(credentials);
    client_ = global("bigquery").attr("Client")("credentials"_a = credentials, "_http"_a = session);
}

void Warehouse::fail(const nb::python_error& error) const {
    // The retries end on the last failure; a failed login wraps the failure of its request.
    const nb::object login_failed = imported("google.auth.exceptions", "TransportError");
    // Walks from the wrappers to the failure beneath. A `RetryError` caused by a `TransportError`
    // that was raised from a `ConnectionError` ends at the last, with `in_login` set, so the
    // message names the token endpoint.
    nb::object failure = nb::borrow(error.value());
    bool in_login = false;
    while (true) {
        nb::object cause;
        if (nb::isinstance(failure, gave_up_)) {
            cause = failure.attr("cause");
        } else if (nb::isinstance(failure, login_failed)) {
            in_login = true;
            cause = failure.attr("__cause__");
        }
        // A wrapper without a cause is reported itself. An error that is no wrapper leaves `cause`
        // null, which must be tested before `is_none`.
        if (!cause.is_valid() || cause.is_none()) break;
        failure = cause;
    }

    // A failure's own text is long and quotes addresses; its type or status says enough.
    const bool too_deep = nb::isinstance(failure, too_deep_);
    // This error carries its own mark of where it arose, which replaces what the walk found.
    if (too_deep) in_login = truth(failure.attr("login"));
    const char* part = in_login ? "The token endpoint of WAREHOUSE_CREDENTIALS" : "The warehouse";
    const nb::object answered = imported("google.api_core.exceptions", "GoogleAPICallError");
    const nb::object message =
        too_deep ? text(part, " answered with JSON nested deeper than ", MAX_JSON_DEPTH, " levels.")
        : nb::isinstance(failure, answered)
            ? text("The warehouse kept failing for ", patience_, " seconds (HTTP ",
                   failure.attr("code"), ").")
            : text(part, " could not be reached in ", patience_, " seconds (",
                   failure.type().attr("__name__"), ").");
    nb::object exception = imported("vorn.dataloaders.errors", "WarehouseError")(message);
    // The cause is the error as caught, not the innermost one, so the traceback keeps the whole
    // chain.
    exception.attr("__cause__") = error.value();
    raise(exception);
}

}  // namespace vorn

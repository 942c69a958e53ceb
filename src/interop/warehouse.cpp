#include "interop/warehouse.hpp"

#include "interop/json.hpp"

namespace vorn {

nb::str Warehouse::table(const char* dataset, const char* name) {
    // A table's name cannot be a query parameter, so the project must be no more than a name.
    constexpr const char* IDENTIFIER = R"(([a-z0-9.-]+:)?[A-Za-z][A-Za-z0-9_-]*)";
    const nb::object project = environment_variables()["WAREHOUSE_PROJECT"];
    if (imported("re", "fullmatch")(IDENTIFIER, project).is_none())
        raise(PyExc_ValueError,
              "WAREHOUSE_PROJECT is not a project identifier: ", nb::repr(project));
    return text("`", project, ".", dataset, ".", name, "`");
}

Warehouse::Warehouse() {
    const nb::object path = environment_variables()["WAREHOUSE_CREDENTIALS"];
    const nb::object key = imported("pathlib", "Path")(path).attr("read_bytes")();
    const nb::object record = parse_json(key);
    if (!nb::isinstance<nb::dict>(record))
        raise(PyExc_ValueError,
              "WAREHOUSE_CREDENTIALS must name a file that holds one JSON object");

    const auto scopes = make_list("https://www.googleapis.com/auth/cloud-platform");
    const nb::object credentials =
        global("service_account")
            .attr("Credentials")
            .attr("from_service_account_info")(record, "scopes"_a = scopes);
    client_ = global("bigquery").attr("Client")("credentials"_a = credentials);
}

}  // namespace vorn

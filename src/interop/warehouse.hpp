// BigQuery, whose `bigquery` and `service_account` the calling module binds.
#pragma once

#include "interop/python.hpp"

namespace vorn {

/// A client made from the settings as they stand now, for one load.
class Warehouse {
public:
    static constexpr const char* MAIN_DATASET = "vorn_backtest_data";

    /// A table's full name, quoted for a query.
    static nb::str table(const char* dataset, const char* name);

    Warehouse();

    /// Runs a query to its end and returns its rows.
    nb::object query(nb::handle sql, const auto&... options) const {
        return client_.attr("query")(sql, options...).attr("result")();
    }

private:
    nb::object client_;
};

}  // namespace vorn

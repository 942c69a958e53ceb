// BigQuery, whose `bigquery` and `service_account` the calling module binds.
#pragma once

#include "interop/python.hpp"

namespace vorn {

/// A client made from the settings as they stand now, for one load. The loader's `PATIENCE` is how
/// long, in seconds, a warehouse that cannot be reached or keeps failing is tried; its `TIMEOUT`
/// how long a request to start a query, or to log in, waits for an answer.
class Warehouse {
public:
    static constexpr const char* MAIN_DATASET = "vorn_backtest_data";

    /// A table's full name, quoted for a query.
    static nb::str table(const char* dataset, const char* name);

    explicit Warehouse(nb::handle loader);

    /// Runs a query and returns its rows, whose pages are fetched as they are read. A query that
    /// the warehouse runs is waited for as long as it takes.
    nb::object query(nb::handle sql, const auto&... options) const {
        // By default the start of a job is retried for ten minutes inside a retry of ten minutes,
        // even for a host that refuses; restarting a job that failed is left to `result`.
        const nb::object job =
            client_.attr("query")(sql, options..., "retry"_a = retry_, "job_retry"_a = nb::none(),
                                  "timeout"_a = timeout_);
        // A timeout here would bound the whole wait for the query, not each request.
        return job.attr("result")("retry"_a = retry_, "job_retry"_a = job_retry_);
    }

    /// Runs `load`, which queries and reads the rows; a warehouse that could not be reached, kept
    /// failing or answered with JSON too deep to parse ends it with a `WarehouseError`.
    auto read(const auto& load) const {
        try {
            return load();
        } catch (const nb::python_error& error) {
            if (!error.matches(gave_up_) && !error.matches(too_deep_)) throw;
            fail(error);
        }
    }

private:
    [[noreturn]] void fail(const nb::python_error& error) const;

    nb::object client_;
    nb::object patience_;
    nb::object timeout_;
    nb::object retry_;
    nb::object job_retry_;
    nb::object gave_up_;
    nb::object too_deep_;
};

}  // namespace vorn

/*
 * Loads the recorded events of Uniswap V3 pools and turns each row into a typed Python record.
 * `load_data` works out the block span of the date range, forms a parameterised query and passes
 * each row to a `RowReader`, which names the pool and picks the fields by kind of event. Addresses
 * are compared in lower case throughout: the constructor stores the pools that way for the query,
 * and the reader keys its pool names the same way.
 */
#include "interop/block_date.hpp"
#include "interop/deployments.hpp"
#include "interop/json.hpp"
#include "interop/module.hpp"
#include "interop/warehouse.hpp"

namespace vorn {
namespace {

// Builds a new list, so the caller's own stays as it was. String comparison in SQL heeds case, so
// "0xAB" has to become "0xab" before it is matched against the `contract` column.
nb::list lower_cased(nb::handle addresses) {
    nb::list lowered;
    for (const auto address : addresses) lowered.append(address.attr("lower")());
    return lowered;
}

// The two belong together: `sql` refers to its values as `@name`, and a name without its parameter
// makes the query fail.
struct Query {
    nb::str sql;
    nb::list parameters;
};

Query form_query(nb::handle chain, nb::handle pools, nb::handle from_block, nb::handle to_block,
                 const std::optional<nb::list>& subset) {
    const nb::object array = global("bigquery").attr("ArrayQueryParameter");
    const nb::object scalar = global("bigquery").attr("ScalarQueryParameter");
    auto parameters =
        make_list(array("pools", "STRING", lower_cased(pools)),
                  scalar("from_block", "INT64", from_block), scalar("to_block", "INT64", to_block));
    // What counts is whether `subset` was given, not whether it holds anything. None leaves the
    // filter out and yields every kind of event; an empty list keeps the filter and matches no
    // row.
    if (subset) parameters.append(array("subset", "STRING", *subset));

    // Arbitrum has a dataset of its own; any other chain name reads the main one.
    const char* dataset =
        equals(chain, "arbitrum") ? "vorn_backtest_data_arbitrum" : Warehouse::MAIN_DATASET;
    // The table name is put into the text because a query parameter can stand for a value only,
    // not for an identifier. Both block limits are inclusive, and `log_index` settles the order of
    // events within one block.
    return {
        text("SELECT * FROM ", Warehouse::table(dataset, "events"),
             " WHERE contract IN UNNEST(@pools) AND block >= @from_block AND block <= @to_block",
             subset ? " AND event_name IN UNNEST(@subset)" : "", " ORDER BY block, log_index"),
        parameters};
}

/// An event's decoded arguments: each is a sequence whose second element is its value.
class Arguments {
public:
    explicit Arguments(nb::object data) : data_(std::move(data)) {
        static const nb::handle mapping = forever(imported("collections.abc", "Mapping"));
        // The column may arrive as a mapping already or as JSON text. After this line `data_` can
        // be asked by argument name either way.
        if (!nb::isinstance(data_, mapping)) data_ = parse_json(data_);
    }

    // For an argument stored as ["int24", -60] this gives -60.
    nb::object value(const char* name) const { return at(data_[name], 1); }

    // Whole numbers and strings of digits both convert. A float is refused first because `int_`
    // would accept it silently: a double holds 53 bits, so 9007199254740993 would come back as
    // 9007199254740992.
    nb::int_ integer(const char* name) const {
        const nb::object found = value(name);
        if (nb::isinstance<nb::float_>(found))
            raise(PyExc_ValueError, name, " is stored as a float, which has lost digits: ", found);
        return nb::int_(found);
    }

    nb::list pair(const char* first, const char* second) const {
        // Two statements, so that `first` is read, and reported if it is bad, before `second`. As
        // arguments of one call their order would be open.
        nb::list both = make_list(integer(first));
        both.append(integer(second));
        return both;
    }

private:
    nb::object data_;
};

/// Turns the rows of one load into event records.
class RowReader {
public:
    // Maps the lower-case address of each pool in the chain's "UniswapV3" section to its name.
    // This happens once per reader, before any row is read.
    explicit RowReader(nb::handle chain) {
        for (const auto item : NetworkConfig::bound().section(chain, "UniswapV3").attr("items")()) {
            const auto [name, entry] = unpack<2>(item);
            loweraddress2name_[entry["address"].attr("lower")()] = name;
        }
    }

    nb::object process_row(nb::handle row) const {
        const Arguments arguments(row.attr("event_data"));
        const nb::object name = row.attr("event_name");
        // Worked out before the pool is looked up, so an event of an unknown kind is reported as
        // such even if its contract is unknown too.
        const nb::dict own = fields_of_kind(name, arguments);
        // The record gets the common fields first, then those of its kind, and the gas last.
        nb::dict fields;
        fields["date"] = row.attr("block_timestamp");
        fields["block"] = row.attr("block");
        fields["log_index"] = row.attr("log_index");
        fields["action"] = name;
        // A contract that the chain's section doesn't list raises `KeyError` here.
        fields["pool"] = loweraddress2name_[row.attr("contract")];
        fields.update(own);
        fields["gas"] = row.attr("gas");
        fields["gas_price"] = row.attr("gas_price");
        // The class is found by a built name: "Swap" gives `UniV3Swap`. A new kind of event needs
        // a branch in `fields_of_kind` and an import of its class below.
        return global(text("UniV3", name))(**fields);
    }

private:
    // The flags nest: Burn and Mint get quantities, tick range, liquidity and owner; Collect gets
    // quantities and tick range; Swap gets quantities alone. Initialize shares none of these and
    // has its price and tick instead.
    nb::dict fields_of_kind(nb::handle name, const Arguments& arguments) const {
        const bool changes_liquidity = equals(name, "Burn") || equals(name, "Mint");
        const bool names_range = changes_liquidity || equals(name, "Collect");
        nb::dict fields;
        if (names_range || equals(name, "Swap")) {
            fields["quantities"] = arguments.pair("amount0", "amount1");
        } else if (equals(name, "Initialize")) {
            fields["sqrt_priceX96"] = arguments.integer("sqrtPriceX96");
            fields["tick"] = arguments.integer("tick");
        } else {
            raise(PyExc_ValueError, "Event name ", name, " not recognized.");
        }
        if (names_range) fields["tick_range"] = arguments.pair("tickLower", "tickUpper");
        if (changes_liquidity) {
            fields["liquidity"] = arguments.integer("amount");
            fields["owner"] = checksummed(arguments.value("owner"));
        }
        return fields;
    }

    /// A few owners make most events, and web3 is slow at this.
    nb::object checksummed(nb::handle owner) const {
        // Each distinct owner is converted once in the reader's life, and later rows take the
        // stored form.
        if (!owners_.contains(owner))
            owners_[owner] = global("Web3").attr("to_checksum_address")(owner);
        return owners_[owner];
    }

    nb::dict loweraddress2name_;
    nb::dict owners_;
};

void init(nb::handle loader, const nb::str& env_name, const Sequence& date_range,
          const nb::list& pools) {
    // The base constructor stores `pools` only on a loader that has none, so this lower-case list
    // survives the call below, which passes the addresses as they were given.
    loader.attr("pools") = lower_cased(pools);
    super("UniV3Loader", loader)
        .attr("__init__")("env_name"_a = env_name, "date_range"_a = date_range, "pools"_a = pools);
}

nb::list load_data(nb::handle loader, const std::optional<nb::list>& subset) {
    // One value picks the pool names, the block span and the dataset, so the three agree on the
    // chain.
    const nb::object chain = environment_variables()["CHAIN"];
    const RowReader reader(chain);
    const auto [from_block, to_block] = block_span(loader.attr("date_range"), chain);
    const auto query = form_query(chain, loader.attr("pools"), from_block, to_block, subset);
    const nb::object job =
        global("bigquery").attr("QueryJobConfig")("query_parameters"_a = query.parameters);

    const Warehouse warehouse(loader);
    // The list is made inside the function, so an attempt that starts over after a failure begins
    // empty and no event is recorded twice. The reader stays outside and keeps its names and
    // owners.
    return warehouse.read([&] {
        nb::list events;
        for (const auto row : warehouse.query(query.sql, "job_config"_a = job))
            events.append(reader.process_row(row));
        return events;
    });
}

}  // namespace
}  // namespace vorn

VORN_MODULE(brasket, module) {
    module.doc("The loader of Uniswap V3 pool events.");
    module.import_from("vorn.config", {"cfg"});
    module.import_from("vorn.dataloaders.base_loader", {"BaseLoader"});
    // `process_row` finds the UniV3 classes by name among the module's globals, so these imports
    // are needed although no code spells the names out.
    module.import_from("vorn.dataloaders.formats", {"Event", "UniV3Burn", "UniV3Collect",
                                                    "UniV3Initialize", "UniV3Mint", "UniV3Swap"});
    module.import_from("vorn.network", {"block_date"});
    module.import_from("web3", {"Web3"});
    module.import_as("google.cloud.bigquery", "bigquery");
    module.import_as("google.oauth2.service_account", "service_account");

    module.add_class("UniV3Loader", "Reads pool events from the warehouse.", global("BaseLoader"))
        .def("__init__", init, "`pools` are addresses.", "env_name"_a, "date_range"_a, "pools"_a)
        .def("_load_data", load_data,
             "The events of the date range in chain order; with `subset`, only those so named.",
             "subset"_a = nb::none());
}

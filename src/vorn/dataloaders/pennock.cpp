/*
 * Loads the prices that the Aave oracle gave in recorded calls and arranges them by block, then by
 * token name. `load_data` turns the date range into a block span, queries the calls, and reads the
 * token from each row's inputs and the price from its outputs. The inputs hold only an address, so
 * `token_names` first builds a table from address to name out of the network configuration.
 */
#include "interop/block_date.hpp"
#include "interop/deployments.hpp"
#include "interop/json.hpp"
#include "interop/module.hpp"
#include "interop/warehouse.hpp"

namespace vorn {
namespace {

/// The Aave V3 price oracle on Ethereum.
constexpr const char* ORACLE = "0x54586be62e3c3580375ae3723c145253060ca0c2";

// The values are written straight into the text: the limits are Python ints, which print as
// digits, and the address is a constant of this file. Both limits are inclusive. Ordering by block
// makes the resulting dict run through the blocks in ascending order.
nb::str form_query(const char* pool_address, const nb::int_& from_block, const nb::int_& to_block) {
    constexpr const char* LINE = "\n            ";
    return text("\n", LINE, "SELECT *  FROM ",
                Warehouse::table(Warehouse::MAIN_DATASET, "call_data"),  //
                LINE, "where block >= ", from_block,                     //
                LINE, "and block <= ", to_block,                         //
                LINE, "and contract = '", pool_address, "'",             //
                LINE, "and function_name = 'getAssetPrice'",             //
                LINE, "order by block", LINE);
}

/// By address in lower case.
nb::dict token_names() {
    nb::dict names;
    for (const auto item : NetworkConfig::bound().section("ethereum"_s, "Tokens").attr("items")()) {
        const auto [name, entry] = unpack<2>(item);
        // Entries without an address can't be matched to a call, so they are left out.
        if (contains(entry, "address"_s)) names[entry["address"].attr("lower")()] = name;
    }
    return names;
}

// Takes the value of the first input called "asset": [{"name": "asset", "value": "0xAB"}] is
// looked up as "0xab". An address missing from `names` raises `KeyError` with the address as the
// row had it.
nb::object token_name(const nb::dict& names, nb::handle inputs) {
    nb::list assets;
    for (const auto input : inputs)
        if (equals(input["name"], "asset")) assets.append(input);

    const nb::object address = at(assets, 0)["value"];
    const nb::object name = names.get(address.attr("lower")(), nb::none());
    if (name.is_none()) raise(PyExc_KeyError, address);
    return name;
}

void init(nb::handle loader, const nb::str& env_name, const Sequence& date_range) {
    loader.attr("file_paths") = nb::none();
    super("AaveV3Loader", loader)
        .attr("__init__")("env_name"_a = env_name, "date_range"_a = date_range,
                          "file_paths"_a = nb::none());
}

nb::dict load_data(nb::handle loader) {
    const auto [from_block, to_block] = block_span(loader.attr("date_range"));
    const nb::str query =
        form_query(ORACLE, expect<nb::int_>(from_block), expect<nb::int_>(to_block));
    const Warehouse warehouse(loader);
    const nb::dict names = token_names();
    // The dict is made anew inside the function, so an attempt that starts over carries nothing
    // from a broken one. The token names are looked up beforehand and serve every attempt.
    return warehouse.read([&] {
        const nb::object rows = warehouse.query(query);
        nb::dict prices;
        // The bar can't learn the number of rows by iterating, so the total is handed to it.
        for (const auto row : global("tqdm")(rows, "total"_a = rows.attr("total_rows"),
                                                   "desc"_a = "Processing historic price data")) {
            const nb::object inputs = parse_json(row.attr("inputs"));
            const nb::object outputs = parse_json(row.attr("outputs"));
            const nb::object token = token_name(names, inputs);
            const nb::object price = at(outputs, 0)["value"];
            // The first row of a block creates its inner dict and later rows join it: prices 5 for
            // WETH and 7 for DAI at block 100 give {100: {"WETH": 5, "DAI": 7}}. A repeated token
            // in one block keeps the last row's price.
            prices.attr("setdefault")(row.attr("block"), nb::dict())[token] = price;
        }
        return prices;
    });
}

}  // namespace
}  // namespace vorn

VORN_MODULE(pennock, module) {
    module.doc("The loader of Aave V3 oracle prices.");
    module.import_as("google.cloud.bigquery", "bigquery");
    module.import_as("google.oauth2.service_account", "service_account");
    module.import_from("tqdm", {"tqdm"});
    module.import_from("vorn.config", {"cfg"});
    module.import_from("vorn.dataloaders.base_loader", {"BaseLoader"});
    module.import_from("vorn.network", {"block_date"});

    module
        .add_class("AaveV3Loader",
                   "Reads from the warehouse what Ethereum's Aave V3 oracle answered.",
                   global("BaseLoader"))
        .def("__init__", init, "Nothing is read yet.", "env_name"_a, "date_range"_a)
        .def("_load_data", load_data, "The prices of the date range: block to token to raw price.");
}

/*
 * Reads the configuration from environment variables and from a data directory beside the module,
 * and returns it as nested records. `load_cfg` applies the ".env" file first, then calls the
 * network and log loaders. The network loader in turn gathers the deployments, ABIs and both kinds
 * of code. The loaders find each other and `DATA_DIR` through the module's globals, which must be
 * set up before any of them runs.
 */
#include <algorithm>

#include "interop/module.hpp"

namespace vorn {
namespace {

nb::object read_text(nb::handle path) {
    return imported("pathlib", "Path")(path).attr("read_text")();
}

nb::object read_json(nb::handle path) { return imported("json", "loads")(read_text(path)); }

nb::list list_files(const nb::str& directory) {
    nb::list paths;
    // Each visit covers one directory and gives bare file names, so the parent is put in front.
    // Subdirectories get visits of their own.
    for (const auto visit : imported("os", "walk")(directory)) {
        const auto [parent, subdirectories, files] = unpack<3>(visit);
        for (const auto file : files) paths.append(text(parent, "/", file));
    }
    return paths;
}

/// The files of one tree of the data directory whose paths have the given ending, by key.
nb::dict load_tree(const char* tree, const char* ending, auto key_of_file_name, auto read) {
    nb::dict table;
    const auto directory = text(global("DATA_DIR"), "/", tree);
    for (const auto path : global("_list_files_in_subdirectories")(directory)) {
        if (!truth(path.attr("endswith")(ending))) continue;
        // The key comes from the file name alone, without its directories. Two files of one name
        // in different subdirectories share a key, and the one listed later wins.
        table[key_of_file_name(at(path.attr("rpartition")("/"), 2))] = read(path);
    }
    return table;
}

nb::dict load_abis() {
    // Only ".json" is taken out, so "Pool.v2.json" is stored as "Pool.v2".
    const auto key = [](nb::handle file) { return file.attr("replace")(".json", ""); };
    return load_tree("abis", "json", key, read_json);
}

nb::dict load_code(const char* tree, const char* ending) {
    // Cuts at the first dot, unlike the key of an ABI: "Pool.v2.bytecode" is stored as "Pool".
    const auto key = [](nb::handle file) { return at(file.attr("partition")("."), 0); };
    // Trailing whitespace is stripped, or a newline at the end of the file would become part of
    // the code.
    return load_tree(tree, ending, key,
                     [](nb::handle path) { return read_text(path).attr("rstrip")(); });
}

nb::dict load_bytecodes() { return load_code("bytecodes", "bytecode"); }

nb::dict load_creation_codes() { return load_code("creation_codes", "creationcode"); }

nb::object setting(const char* name) { return environment_variables().attr("get")(name); }

// A variable that is not set stops the load with its name in the message. `setting` gives None
// instead, for values that may be missing.
nb::object required_setting(const char* name) {
    nb::object value = setting(name);
    assert_that(!value.is_none(), name, " environment variable not set");
    return value;
}

bool is_one_of(nb::handle value, std::initializer_list<const char*> choices) {
    return std::ranges::any_of(choices, [&](const char* choice) { return equals(value, choice); });
}

nb::object load_network_cfg() {
    // Both variables are checked before any file is read, so a missing one fails at once.
    const nb::object chain = required_setting("CHAIN");
    assert_that(is_one_of(chain, {"ethereum", "polygon", "arbitrum"}));
    const nb::object rpc_url = required_setting("RPC_URL");

    const nb::object deployments = read_json(text(global("DATA_DIR"), "/deployments.json"));
    const nb::object abis = global("load_abis")();
    const nb::object bytecodes = global("load_bytecodes")();
    const nb::object creation_codes = global("load_creation_codes")();
    // The arguments follow the order of the fields in `add_records`; a change to one needs the
    // same change in the other.
    return global("NetworkConfig")(chain, rpc_url, deployments, abis, bytecodes, creation_codes);
}

nb::object load_log_cfg() {
    const nb::object level = setting("LOG_LEVEL");
    // An unset level is accepted and stored as None, so that the record tells it apart from a
    // chosen one.
    assert_that(level.is_none() ||
                is_one_of(level, {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"}));
    return global("LogConfig")(level);
}

nb::object load_cfg() {
    // Has to come first, because the loaders below read the environment that the ".env" file may
    // add to.
    imported("vorn.config._caller", "call_as_user")(global("load_dotenv"));
    const nb::object network = global("load_network_cfg")();
    return global("Config")(network, global("load_log_cfg")());
}

void add_records(Module& module) {
    const nb::handle str = &PyUnicode_Type;
    const nb::handle dict = &PyDict_Type;
    module.add_class("NetworkConfig", "The chain, its node, and what is known of its contracts.")
        .fields({{"chain", str},
                 {"rpc_url", str},
                 {"deployments", dict},
                 {"abis", dict},
                 {"bytecodes", dict},
                 {"creation_codes", dict}},
                {"rpc_url"});
    module.add_class("LogConfig", "The value of `LOG_LEVEL`, if it is set.")
        .fields({{"log_level", str}});
    // This record names the other two as field types, so they must be registered before it.
    module.add_class("Config", "The whole configuration.")
        .fields({{"network", global("NetworkConfig")}, {"log", global("LogConfig")}});
}

}  // namespace
}  // namespace vorn

VORN_MODULE(config, module) {
    module.doc("The configuration's records, and the functions that read them.");
    module.import_from("dotenv", {"load_dotenv"});
    const nb::object file = imported("pathlib", "Path")(global("__file__"));
    // "data" takes the place of the module's own file name, and resolving makes the path absolute,
    // so a later change of working directory does not affect it.
    module.set("DATA_DIR", file.attr("with_name")("data").attr("resolve")());

    add_records(module);
    module.def("_list_files_in_subdirectories", list_files, "The path of every file in a tree.",
               "directory"_a);
    module.def("load_abis", load_abis, "Read the ABIs of the data directory, by name.");
    module.def("load_bytecodes", load_bytecodes, "Read its bytecodes, by name.");
    module.def("load_creation_codes", load_creation_codes, "Read its creation codes, by name.");
    module.def("load_network_cfg", load_network_cfg,
               "Read `CHAIN`, `RPC_URL` and the data directory.");
    module.def("load_log_cfg", load_log_cfg, "Read `LOG_LEVEL`.");
    module.def("load_cfg", load_cfg, "Apply the \".env\" file, then read the whole configuration.");
}

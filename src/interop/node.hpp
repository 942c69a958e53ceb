#pragma once

#include "interop/deployments.hpp"

namespace vorn {

struct BlockTime {
    std::int64_t number;
    std::int64_t timestamp;
};

/// A `vorn.network.node.Node`.
struct Node : nb::object {
    VORN_HANDLE(Node, "Node")

    /// A new connection to the node at `RPC_URL`.
    static Node configured() {
        const nb::object url = NetworkConfig::loaded().rpc_url();
        return nb::borrow<Node>(imported("vorn.network.node", "Node")(url));
    }

    /// A block number as JSON-RPC writes it.
    static nb::object tag(std::uint64_t block) { return nb::str("{:#x}").format(block); }

    /// The whole response, which holds either a "result" or an "error".
    nb::object request(const auto& method, nb::handle parameters) const {
        return attr("request")(method, parameters);
    }
    nb::object result(const auto& method, nb::handle parameters) const {
        return attr("result")(method, parameters);
    }
    nb::object number(const char* method, const auto&... parameters) const {
        return attr("number")(method, make_list(parameters...));
    }
    nb::bytes data(const char* method, const auto&... parameters) const {
        return expect<nb::bytes>(attr("data")(method, make_list(parameters...)));
    }

    BlockTime block(std::uint64_t number) const { return block_time(tag(number)); }
    BlockTime latest_block() const { return block_time(nb::str("latest")); }
    nb::object block_hash(std::uint64_t number) const { return attr("block")(tag(number))["hash"]; }

    /// A web3 client of this node.
    nb::object web3() const { return imported("vorn.network._web3", "remote_web3")(*this); }

private:
    BlockTime block_time(nb::handle tag) const {
        const nb::object block = attr("block")(tag);
        return {nb::cast<std::int64_t>(block["number"]),
                nb::cast<std::int64_t>(block["timestamp"])};
    }
};

}  // namespace vorn

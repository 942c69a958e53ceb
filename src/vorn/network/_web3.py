"""web3 clients of a simulated chain and of the node at `RPC_URL`."""

from collections.abc import Callable
from typing import Any

from web3 import HTTPProvider, Web3
from web3.middleware import AttributeDictMiddleware, ExtraDataToPOAMiddleware
from web3.providers import BaseProvider
from web3.types import RPCEndpoint, RPCResponse

from vorn.network.node import Node

Answer = Callable[[str, Any], Any]
"""Takes a JSON-RPC method and its parameters, and returns the result or raises."""


class _InProcessProvider(BaseProvider):
    def __init__(self, answer: Answer) -> None:
        super().__init__()
        self._answer = answer

    def make_request(self, method: RPCEndpoint, params: Any) -> RPCResponse:
        return {"jsonrpc": "2.0", "id": 0, "result": self._answer(method, params)}

    def is_connected(self, show_traceback: bool = False) -> bool:
        return True


class _NodeProvider(HTTPProvider):
    """Goes through a `Node`, since the stock provider quotes its address in errors and logs."""

    def __init__(self, node: Node) -> None:
        super().__init__("RPC_URL")
        self._node = node

    def make_request(self, method: RPCEndpoint, params: Any) -> RPCResponse:
        return self._node.request(method, params)


def in_process_web3(answer: Answer) -> Web3:
    # The other default middleware would run every transaction twice, to guess its gas.
    return Web3(_InProcessProvider(answer), middleware=[AttributeDictMiddleware])


def remote_web3(node: Node) -> Web3:
    web3 = Web3(_NodeProvider(node))
    web3.middleware_onion.inject(ExtraDataToPOAMiddleware, layer=0)  # for Polygon's blocks
    return web3

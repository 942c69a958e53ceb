"""A JSON-RPC node that knows a history's block times and its pools' past prices."""

from typing import Any

from eth_abi.abi import encode
from eth_utils.crypto import keccak

from sandbox.history import History
from sandbox.server import JsonRpcServer, RpcError

SLOT0 = "0x" + keccak(text="slot0()")[:4].hex()
LIQUIDITY = "0x" + keccak(text="liquidity()")[:4].hex()
SLOT0_TYPES = ["uint160", "int24", "uint16", "uint16", "uint16", "uint8", "bool"]


class HistoryNode(JsonRpcServer):
    """Stands in for an archive node under a local backend. It has no state to fork."""

    def __init__(self, history: History, chain_id: int = 1) -> None:
        super().__init__(self.handle)
        self._history = history
        self._chain_id = chain_id
        self._pools = {address: pool for pool, address in history.pools.items()}

    def handle(self, method: str, params: list[Any]) -> Any:
        match method, params:
            case "web3_clientVersion", _:
                return "HistoryNode"
            case "eth_chainId", _:
                return hex(self._chain_id)
            case "eth_blockNumber", _:
                return hex(self._history.head)
            case "eth_getBlockByNumber", [tag, _]:
                return self._block(self._number(tag))
            case "eth_call", [call, tag]:
                return "0x" + self._read_pool(call, self._number(tag)).hex()
        raise RpcError(f"{method} is not available", RpcError.METHOD_NOT_FOUND)

    def _number(self, tag: str) -> int:
        if tag.startswith("0x"):
            return int(tag, 16)
        return 0 if tag == "earliest" else self._history.head

    def _block(self, number: int) -> dict[str, Any] | None:
        if number > self._history.head:
            return None
        return {
            "number": hex(number),
            "hash": f"{number + 1:#066x}",
            "parentHash": f"{number:#066x}",
            "timestamp": hex(self._history.timestamp(number)),
            "transactions": [],
        }

    def _read_pool(self, call: dict[str, str], block: int) -> bytes:
        if block > self._history.head:
            raise RpcError("header not found")
        try:
            state = self._history.state(self._pools[call["to"].lower()], block)
        except LookupError:
            raise RpcError(f"no pool at {call['to']} in block {block}") from None

        data = call.get("data") or call.get("input")
        if data == SLOT0:
            # One observation, no protocol fee, unlocked: a pool as it is created.
            return encode(SLOT0_TYPES, [state.sqrt_price, state.tick, 0, 1, 1, 0, True])
        if data == LIQUIDITY:
            return encode(["uint128"], [state.liquidity])
        raise RpcError("only slot0() and liquidity() are recorded")

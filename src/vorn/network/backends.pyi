"""The three kinds of chain that a simulation can run on."""

from collections.abc import Callable, Sequence
from typing import Any

from web3 import Web3
from web3.contract import Contract
from web3.types import TxReceipt

from vorn.network import block_date as block_date

class BaseBackend:
    """A chain, and the contracts on it by name.

    A contract function is handed over uncalled, beside its arguments. Settings may hold "from" (any
    address), "value", "gas", and "gasPrice" or "maxPriorityFeePerGas"; a value of `None` counts as
    absent.
    """

    web3: Web3 | None
    start_block: int
    name2address: dict[str, str]
    address2name: dict[str, str]
    transaction_count: int
    def __init__(self) -> None: ...
    def connect(self, date_range: Sequence) -> None: ...
    def disconnect(self) -> None: ...
    def mine_block(self) -> None: ...
    def save_state(self) -> None: ...
    def load_state(self) -> None: ...
    def register_contract(self, name: str, contract: Contract) -> None: ...
    def get_contract(self, name: str) -> Contract: ...
    def web3_contract(self, address: str, abi: str) -> Contract: ...
    def deploy_live_contract(
        self, protocol: str, name: str, args: Sequence, method: str | None = None
    ) -> Contract: ...
    def mint_token(self, token: str, amount: int) -> None: ...
    def contract_call(
        self, function: object, function_params: Sequence, call_params: dict | None = None
    ) -> Any: ...
    def contract_transact(
        self, function: object, function_params: Sequence, transact_params: dict | None = None
    ) -> TxReceipt: ...
    def contract_transact_with_postprocess(
        self,
        function: object,
        function_params: Sequence,
        transact_params: object | None,
        process_reciept: Callable,
    ) -> TxReceipt: ...

class _SimulatedBackend(BaseBackend):
    """A chain inside this process. It also answers JSON-RPC on 127.0.0.1 at `port`."""
    def __init__(self, port: int | None = None) -> None: ...
    def disconnect(self) -> None: ...
    def save_state(self) -> None: ...
    def load_state(self) -> None: ...

class LocalBackend(_SimulatedBackend):
    """A chain that starts empty."""
    def connect(self, date_range: Sequence) -> None: ...
    def deploy_live_contract(
        self, protocol: str, name: str, args: Sequence, method: str | None = None
    ) -> Contract: ...

class ForkedBackend(_SimulatedBackend):
    """A copy of the real network, read from `RPC_URL` as needed."""
    def connect(self, date_range: Sequence) -> None: ...
    def mint_token(self, token: str, amount: int) -> None: ...

class LiveBackend(BaseBackend):
    """The network behind `RPC_URL` itself.

    Nothing is signed, so sending needs a node that accepts unsigned transactions. `mine_block`
    waits for the network's next block, and a transaction for its receipt, at most `PATIENCE`
    seconds. Saving and loading do nothing.
    """

    PATIENCE: int
    def connect(self, date_range: Sequence) -> None: ...

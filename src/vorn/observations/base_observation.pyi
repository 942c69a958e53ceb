"""The base class of all observations."""

from collections.abc import Sequence
from datetime import datetime

from vorn import money as money
from vorn.network.backends import BaseBackend

class BaseObs:
    """A view of the chain as it stands.

    `block` is the historical block being simulated. `date` is the script's to set; the loop clears
    it before each block. `block_fees` holds the gas prices of the last step's actions.
    """

    backend: BaseBackend
    block: int
    date: datetime | None
    block_fees: list[int]
    def __init__(self, backend: BaseBackend | None) -> None: ...
    def tokens(self) -> list: ...
    def token_symbol(self, address: str) -> object: ...
    def token_decimals(self, token: str) -> object: ...
    def add_block_fees(self, gas_prices: Sequence) -> None: ...

"""ERC20 logic."""

from web3.types import TxReceipt

from vorn.network.backends import BaseBackend

ZERO_ADDRESS: str

def get_decimals(backend: BaseBackend, token: str) -> int | None: ...
def get_symbol(backend: BaseBackend, address: str) -> str | None: ...
def approve(
    backend: BaseBackend, token_address: str, grantee_address: str, owner: str, allowance: int
) -> TxReceipt | None: ...

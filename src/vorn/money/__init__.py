"""Token amounts and the ERC-20 calls."""

from vorn.money.erc20 import approve, get_decimals, get_symbol
from vorn.money.format import to_human_format, to_machine_format

__all__ = ["approve", "get_decimals", "get_symbol", "to_human_format", "to_machine_format"]

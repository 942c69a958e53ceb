"""The chain that a simulation runs on, and the node that knows the real one."""

from vorn.network import block_date, constants
from vorn.network.backends import BaseBackend, ForkedBackend, LiveBackend, LocalBackend
from vorn.network.errors import NodeError, TransactionError

__all__ = [
    "BaseBackend",
    "ForkedBackend",
    "LiveBackend",
    "LocalBackend",
    "NodeError",
    "TransactionError",
    "block_date",
    "constants",
]

"""What can go wrong on the way to a contract. Its own refusal is web3's `ContractLogicError`."""

from web3.exceptions import Web3Exception


class NodeError(Web3Exception, ConnectionError):
    """The node at `RPC_URL` failed, stalled, refused or answered nonsense."""


class TransactionError(Web3Exception, ValueError):
    """A transaction could not be executed: it ran out of gas or ether, or the node refused it."""

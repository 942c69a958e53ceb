"""Records the messages that the library sends, so that the bare EVM can run the same ones."""

from collections.abc import Callable
from dataclasses import dataclass
from functools import partial
from typing import Any
from unittest.mock import patch

from bare_evm import Script
from web3 import Web3
from web3.contract.contract import ContractFunction

from sandbox.anvil import BLOCK_SECONDS
from vorn.environments.orvane import BaseEnvironment
from vorn.network.constants import ZERO_ADDRESS


@dataclass(frozen=True)
class Message:
    block: int
    sender: str
    function: ContractFunction
    arguments: Any
    is_transaction: bool


def record(env: BaseEnvironment, episode: Callable[[], object]) -> list[Message]:
    """The messages of an episode, once the library has memoised what it can."""
    backend = env.backend
    messages = []

    def note(send, is_transaction, function, function_params, transact_params=None):
        eth = backend.web3.eth  # which the first reset makes
        default = eth.accounts[0] if is_transaction else ZERO_ADDRESS
        sender = (transact_params or {}).get("from", default)
        block = eth.block_number + 1
        messages.append(Message(block, sender, function, function_params, is_transaction))
        return send(function, function_params, transact_params)

    env.reset()
    episode()
    env.reset()
    with (
        patch.object(backend, "contract_call", partial(note, backend.contract_call, False)),
        patch.object(backend, "contract_transact", partial(note, backend.contract_transact, True)),
    ):
        episode()
    return messages


def bare_script(env: BaseEnvironment, messages: list[Message]) -> Script:
    """The messages, ready to run from a copy of the state at the start of an episode."""
    env.reset()
    web3 = env.backend.web3
    latest = web3.eth.get_block("latest")
    script = Script(_State(web3), latest["number"], latest["timestamp"], BLOCK_SECONDS)
    for each in messages:
        data = each.function(*each.arguments)._encode_transaction_data()
        sent = (Web3.to_bytes(hexstr=text) for text in (each.sender, each.function.address, data))
        script.add(each.block, *sent, each.is_transaction)
    script.run()  # Copies all the state that it needs, before the library moves on.
    return script


@dataclass(frozen=True)
class _State:
    web3: Web3

    def code(self, address: bytes) -> bytes:
        return self.web3.eth.get_code(Web3.to_checksum_address(address))

    def storage(self, address: bytes, key: bytes) -> bytes:
        return self.web3.eth.get_storage_at(Web3.to_checksum_address(address), Web3.to_int(key))

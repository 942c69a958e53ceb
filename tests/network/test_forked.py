"""The forked backend: the network as of its start block, read lazily, and a node that fails."""

import json
import logging
import time
import traceback
from collections.abc import Iterator
from typing import Any

import pytest
from network.node_proxy import SECRET, NodeProxy
from support import next_blocks
from web3 import Web3

import vorn.network.node
from sandbox.anvil import Anvil
from sandbox.artefacts import compiled, deploy_token
from vorn.config import deployments
from vorn.network import ForkedBackend, NodeError

FRESH = Web3.to_checksum_address("0x" + "f5" * 20)
STATE_METHODS = {"eth_getBalance", "eth_getTransactionCount", "eth_getCode", "eth_getStorageAt"}


@pytest.fixture
def real(anvil: Anvil) -> dict[str, Any]:
    """Contracts of the real network, as they stood at the start block."""
    contracts = {"Probe": compiled("Probe").deploy(anvil)}
    contracts.update({symbol: deploy_token(anvil, symbol) for symbol in ("USDC", "USDT")})
    anvil.transact(contracts["Probe"], "store", 1, b"")
    return contracts


@pytest.fixture
def dates(anvil: Anvil, real: dict[str, Any]) -> Any:
    dates = next_blocks(anvil, 3)
    anvil.transact(real["Probe"], "store", 2, b"")  # after the start block, so not on the fork
    return dates


@pytest.fixture
def node(anvil: Anvil) -> Iterator[NodeProxy]:
    with NodeProxy(anvil.url) as proxy:
        yield proxy


@pytest.fixture
def fork(connect: Any, node: NodeProxy, real: dict[str, Any]) -> ForkedBackend:
    backend = connect(ForkedBackend, url=node.url)
    for name, contract in real.items():
        abi = "Probe" if name == "Probe" else "ERC20"
        backend.register_contract(name, backend.web3_contract(contract.address, abi))
    return backend


def call(fork: ForkedBackend, name: str, function: str, *arguments: Any) -> Any:
    contract = fork.get_contract(name)
    return fork.contract_call(getattr(contract.functions, function), list(arguments))


def test_the_fork_reads_its_start_block_once_per_item(fork: ForkedBackend, node: NodeProxy) -> None:
    probe = fork.get_contract("Probe")
    assert call(fork, "Probe", "stored") == 1
    fork.save_state()
    for round in range(3):
        fork.contract_transact(probe.functions.store, [10 + round, b""], {})
        assert call(fork, "Probe", "stored") == 10 + round
        fork.load_state()
        assert call(fork, "Probe", "stored") == 1

    reads = [
        (method, json.dumps(params)) for method, params in node.requests if method in STATE_METHODS
    ]
    assert len(reads) == len(set(reads))
    assert {json.loads(params)[-1] for _, params in reads} == {hex(fork.start_block)}
    slot = [p for m, p in reads if m == "eth_getStorageAt" and probe.address.lower() in p.lower()]
    assert len(slot) == 1


@pytest.mark.parametrize(
    ("failure", "problem"),
    [
        ("die", "could not be reached (ConnectionError)"),
        ("stall", "did not answer within 1 seconds"),
        ("trickle", "did not answer within 1 seconds"),
    ],
)
def test_a_node_that_fails_mid_transaction_leaves_the_fork_as_it_was(
    fork: ForkedBackend,
    node: NodeProxy,
    failure: str,
    problem: str,
    monkeypatch: pytest.MonkeyPatch,
    caplog: pytest.LogCaptureFixture,
) -> None:
    monkeypatch.setattr(vorn.network.node, "TIMEOUT", 1)
    usdc = fork.get_contract("USDC")
    owner = fork.web3.eth.accounts[0]
    fork.mint_token("USDC", 1000)
    balances = (call(fork, "USDC", "balanceOf", owner), fork.web3.eth.get_transaction_count(owner))

    node.mode = failure
    caplog.set_level(logging.DEBUG)
    started = time.monotonic()
    with pytest.raises(NodeError) as raised:
        fork.contract_transact(usdc.functions.transfer, [FRESH, 10], {})
    assert time.monotonic() - started < 10
    assert str(raised.value) == f"The node at RPC_URL {problem}."
    shown = "".join(traceback.format_exception(raised.value)) + caplog.text
    assert SECRET not in shown
    assert node.url.split("/")[2] not in shown

    node.mode = "forward"
    assert (
        call(fork, "USDC", "balanceOf", owner),
        fork.web3.eth.get_transaction_count(owner),
    ) == balances
    fork.contract_transact(usdc.functions.transfer, [FRESH, 10], {})
    assert call(fork, "USDC", "balanceOf", FRESH) == 10


@pytest.mark.parametrize("symbol", ["USDC", "USDT"])
def test_reserved_sources_are_stocked_when_first_needed(fork: ForkedBackend, symbol: str) -> None:
    whole, shared = deployments.get_token_sources(symbol)[:2]
    token = fork.get_contract(symbol)
    fork.save_state()
    for _ in range(2):
        stock = call(fork, symbol, "balanceOf", whole)
        assert stock >= 2**94
        assert call(fork, symbol, "balanceOf", whole) == stock

        fork.contract_transact(token.functions.transfer, [FRESH, 123], {"from": shared})
        assert call(fork, symbol, "balanceOf", FRESH) == 123
        fork.load_state()
        assert call(fork, symbol, "balanceOf", FRESH) == 0


@pytest.mark.parametrize("symbol", ["USDC", "USDT"])
def test_minting_writes_the_balance_of_any_token(fork: ForkedBackend, symbol: str) -> None:
    owner = fork.web3.eth.accounts[0]
    fork.mint_token(symbol, 123)
    fork.mint_token(symbol, 2**200)
    assert call(fork, symbol, "balanceOf", owner) == 2**200 + 123

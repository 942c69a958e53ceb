"""What a simulation does when the world around it fails: clear errors, and nothing half done."""

import json
import os
import signal
import subprocess
import sys
import threading
import time
from collections.abc import Iterator
from contextlib import ExitStack
from pathlib import Path

import psutil
import pytest
import requests
from environments.uniswap.scenes import AROUND, POOL, TICK, Scene, trade
from google.api_core.exceptions import GoogleAPICallError
from support import Holder, next_blocks

from sandbox.anvil import Anvil
from sandbox.pool_model import sqrt_price_at
from sandbox.server import HttpError, JsonServer, Request
from sandbox.uniswap import deploy_uniswap
from vorn.environments.uniswapV3 import UniV3Env
from vorn.network import NodeError, node

ROOT = Path(__file__).parent.parent
SCRIPTS = Path(__file__).parent / "scripts"
STRANGER, OTHER = "0x" + "51" * 20, "0x" + "52" * 20
SPENDER = "0x" + "5e" * 20
# A stalled node is given this long before it counts as lost.
PATIENCE_SECONDS = 1


class FaultyNode(JsonServer):
    """Passes JSON-RPC on to `upstream` until told to fail in one of the ways that nodes do."""

    def __init__(self, upstream: str) -> None:
        super().__init__()
        self.upstream = upstream
        self.fault: str | None = None
        self.faults_left = -1  # so many requests fail, then the node recovers; -1 for ever
        self.requests = 0
        self._released = threading.Event()

    def fail(self, fault: str | None, times: int = -1) -> None:
        self.fault, self.faults_left = fault, times

    def respond(self, request: Request) -> bytes:
        self.requests += 1
        fault, self.faults_left = self.fault, self.faults_left - 1
        if self.faults_left == -1:
            self.fault = None
        match fault:
            case "stall":
                self._released.wait(PATIENCE_SECONDS + 2)
            case "limit":
                raise HttpError(429, {"error": "too many requests"})
            case "crash":
                raise HttpError(502, "<html>Bad Gateway</html>")
            case "not json":
                return b"<html>upstream is down</html>"
            case "no result":
                return json.dumps({"jsonrpc": "2.0", "id": 1}).encode()
            case "wrong type":
                return json.dumps({"jsonrpc": "2.0", "id": 1, "result": "0xnope"}).encode()
            case "refusal":
                error = {"code": -32005, "message": "daily request count exceeded"}
                return json.dumps({"jsonrpc": "2.0", "id": 1, "error": error}).encode()
        forwarded = requests.post(self.upstream, data=request.body, timeout=10)
        return forwarded.content

    def __exit__(self, *exception: object) -> None:
        self._released.set()
        super().__exit__(*exception)


@pytest.fixture(scope="module")
def anvil() -> Iterator[Anvil]:
    with Anvil() as running:
        uniswap = deploy_uniswap(running, [POOL])
        uniswap.initialize(POOL, sqrt_price_at(TICK))
        uniswap.add_liquidity(POOL, AROUND, 10**18)
        yield running


@pytest.fixture
def faulty_node(anvil, use_node, cleanup) -> FaultyNode:
    """Stands between the library and the node; it waits only `PATIENCE_SECONDS` for an answer."""
    faulty = cleanup.enter_context(FaultyNode(anvil.url))
    use_node(faulty.url)
    cleanup.enter_context(pytest.MonkeyPatch.context()).setattr(node, "TIMEOUT", PATIENCE_SECONDS)
    return faulty


@pytest.fixture
def fork(anvil, faulty_node, warehouse, cleanup) -> UniV3Env:
    env = UniV3Env([Holder(USDC=100, WETH=1)], next_blocks(anvil, 3), [POOL])
    cleanup.callback(env.disconnect)
    env.reset()
    return env


def approve(env: UniV3Env, owner: str, amount: int) -> None:
    usdc = env.backend.get_contract("USDC")
    env.backend.contract_transact(usdc.functions.approve, [SPENDER, amount], {"from": owner})


def allowance(env: UniV3Env, owner: str) -> int:
    usdc = env.backend.get_contract("USDC")
    return env.backend.contract_call(usdc.functions.allowance, [owner, SPENDER])


NODE_FAULTS = [
    ("stall", f"did not answer within {PATIENCE_SECONDS} seconds"),
    ("limit", "keeps limiting our rate (HTTP 429)"),
    ("crash", "answered eth_getBalance with HTTP status 502"),
    ("not json", "answered eth_getBalance with nonsense"),
    ("no result", "answered eth_getBalance with nonsense"),
    ("wrong type", "answered eth_getBalance with nonsense"),
    ("refusal", "refused eth_getBalance: {.*daily request count exceeded"),
]


@pytest.mark.parametrize(("fault", "message"), NODE_FAULTS, ids=[f for f, _ in NODE_FAULTS])
def test_a_failing_node_fails_only_the_transaction_that_needs_it(fork, faulty_node, fault, message):
    # Each account that a transaction touches for the first time is read from the node.
    approve(fork, STRANGER, 5)
    count = fork.backend.transaction_count
    block = fork.backend.web3.eth.block_number

    faulty_node.fail(fault)
    with pytest.raises(NodeError, match=f"^The node at RPC_URL {message}"):
        approve(fork, OTHER, 7)
    faulty_node.fail(None)

    assert (allowance(fork, STRANGER), allowance(fork, OTHER)) == (5, 0)
    assert fork.backend.web3.eth.get_transaction_count(OTHER) == 0
    assert fork.backend.transaction_count == count
    assert fork.backend.web3.eth.block_number == block
    approve(fork, OTHER, 7)
    assert allowance(fork, OTHER) == 7


def test_a_dead_node_is_named_without_its_address(fork, faulty_node):
    faulty_node.__exit__()
    with pytest.raises(NodeError) as raised:
        approve(fork, OTHER, 7)
    assert str(raised.value) == "The node at RPC_URL could not be reached (ConnectionError)."
    assert raised.value.__context__ is None and raised.value.__cause__ is None


def test_a_node_that_limits_our_rate_for_a_while_is_waited_for(fork, faulty_node):
    faulty_node.fail("limit", times=3)
    approve(fork, OTHER, 7)
    assert allowance(fork, OTHER) == 7


def test_a_reset_that_the_node_fails_can_be_tried_again(anvil, faulty_node, warehouse, cleanup):
    agent = Holder(USDC=100, WETH=1)
    env = UniV3Env([agent], next_blocks(anvil, 3), [POOL])
    cleanup.callback(env.disconnect)
    faulty_node.fail("crash", times=30)  # past the connection, into the set-up
    with pytest.raises(NodeError):
        env.reset()

    env.reset()
    env.step([trade(agent, 10, 0)])
    assert agent.quantity("USDC") == 90


@pytest.mark.parametrize(
    ("status", "reason", "message"),
    [
        (403, "accessDenied", "Access Denied: the service account may not query"),
        (400, "invalidQuery", "Unrecognized name: block"),
    ],
)
def test_a_warehouse_that_refuses_the_query_stops_the_construction(
    serve_history, warehouse, monkeypatch, status, reason, message
):
    scene = Scene().mint(AROUND, 10**18).begin().swap(True, 10**6)
    serve_history(scene.history)
    dates = scene.history.date_range(scene.block - 1, scene.block)

    def refuse(request: Request) -> object:
        if request.path.endswith("/token"):
            return answer(request)
        error = {"code": status, "message": message, "errors": [{"reason": reason}]}
        raise HttpError(status, {"error": error})

    answer = warehouse.respond
    monkeypatch.setattr(warehouse, "respond", refuse)
    with pytest.raises(GoogleAPICallError, match=message):
        UniV3Env([Holder()], dates, [POOL], backend_type="local")

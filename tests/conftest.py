"""The outside services, and the means to point the library at them."""

import os
import signal
from collections.abc import Callable, Iterator
from contextlib import ExitStack
from datetime import datetime
from typing import Any

import pytest

# The configuration is read once, when the library is first imported.
os.environ.update(CHAIN="ethereum", RPC_URL="http://127.0.0.1:1/unused", LOG_LEVEL="INFO")
os.environ["TQDM_DISABLE"] = "1"

from environments.uniswap.scenes import START_BLOCK, Scene
from support import FINE_POOL, MAX_TICK, MIN_TICK, Holder, next_blocks

from sandbox.anvil import Anvil
from sandbox.artefacts import compiled, deploy_token
from sandbox.history import History, read_csv
from sandbox.history_node import HistoryNode
from sandbox.warehouse import Warehouse
from vorn.config import cfg
from vorn.environments.uniswapV3 import UniV3Env
from vorn.network import BaseBackend

SANDBOX_CONTRACTS = ("Probe", "StrictToken", "PoolDriver")


def _ignored(signum: int, frame: object) -> None:
    pass


# A signal that the tests were started to ignore (a shell's background job ignores SIGINT, nohup
# SIGHUP) stays ignored here, but by a handler, which no process that a test starts inherits: each
# starts as a terminal or a process manager would start it, for the tests that signal it.
for _signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    if signal.getsignal(_signum) is signal.SIG_IGN:
        signal.signal(_signum, _ignored)


@pytest.fixture
def cleanup() -> Iterator[ExitStack]:
    """Runs whatever is pushed on it when the test ends."""
    with ExitStack() as stack:
        yield stack


@pytest.fixture
def use_node(monkeypatch: pytest.MonkeyPatch) -> Callable[[str], None]:
    """Makes an address this test's `RPC_URL`."""
    return lambda url: monkeypatch.setattr(cfg.network, "rpc_url", url)


@pytest.fixture(scope="session")
def _running_warehouse() -> Iterator[Warehouse]:
    with Warehouse() as running:
        yield running


@pytest.fixture
def warehouse(_running_warehouse: Warehouse, monkeypatch: pytest.MonkeyPatch) -> Warehouse:
    """An empty warehouse that the loaders reach."""
    _running_warehouse.store_events([])
    _running_warehouse.store_prices({})
    _running_warehouse.queries.clear()
    for name, value in _running_warehouse.environ.items():
        monkeypatch.setenv(name, value)
    return _running_warehouse


@pytest.fixture
def serve_history(
    warehouse: Warehouse, use_node: Callable[[str], None], cleanup: ExitStack
) -> Callable[[History], None]:
    """Puts a history into the warehouse and behind `RPC_URL`, as a local backend needs it."""

    def serve(history: History) -> None:
        warehouse.store_events(history.events)
        use_node(cleanup.enter_context(HistoryNode(history)).url)

    return serve


@pytest.fixture(scope="session")
def recorded_history() -> History:
    """The first days of three mainnet pools."""
    if "RECORDED_POOL_EVENTS" not in os.environ:
        pytest.skip("RECORDED_POOL_EVENTS is not set")
    return read_csv(os.environ["RECORDED_POOL_EVENTS"])


@pytest.fixture(scope="module")
def token_network() -> Iterator[Anvil]:
    """A node with USDC and DAI at their real addresses."""
    with Anvil() as anvil:
        for token in ("USDC", "DAI"):
            deploy_token(anvil, token)
        yield anvil


@pytest.fixture(scope="module")
def deep_pool(_running_warehouse: Warehouse) -> Iterator[tuple[UniV3Env, Holder]]:
    """A local chain whose finest pool has liquidity at every price, and an agent who can pay."""
    scene = Scene(FINE_POOL).mint((MIN_TICK, MAX_TICK), 10**20)
    whale = Holder("Whale", USDC=-1, WETH=-1)
    with pytest.MonkeyPatch.context() as patch, HistoryNode(scene.history) as node:
        _running_warehouse.store_events(scene.history.events)
        for name, value in _running_warehouse.environ.items():
            patch.setenv(name, value)
        patch.setattr(cfg.network, "rpc_url", node.url)
        dates = scene.history.date_range(START_BLOCK, scene.block)
        env = UniV3Env([whale], dates, [FINE_POOL], backend_type="local")
        try:
            env.reset()
            yield env, whale
        finally:
            env.disconnect()


@pytest.fixture(scope="session")
def anvil() -> Iterator[Anvil]:
    with Anvil() as running:
        yield running


@pytest.fixture
def dates(anvil: Anvil) -> tuple[datetime, datetime]:
    return next_blocks(anvil, 3)


@pytest.fixture
def sandbox_contracts(monkeypatch: pytest.MonkeyPatch) -> None:
    """Lets backends deploy the sandbox's contracts as if they were the library's own."""
    for name in SANDBOX_CONTRACTS:
        monkeypatch.setitem(cfg.network.abis, name, compiled(name).abi)
        monkeypatch.setitem(cfg.network.creation_codes, name, compiled(name).creation_code)


@pytest.fixture
def connect(
    anvil: Anvil,
    dates: Any,
    use_node: Callable[[str], None],
    cleanup: ExitStack,
    sandbox_contracts: None,
) -> Callable[..., BaseBackend]:
    """Connects a backend of the given kind, with anvil behind `RPC_URL`."""

    def make(
        kind: type[BaseBackend], *args: Any, url: str | None = None, **keywords: Any
    ) -> BaseBackend:
        use_node(url or anvil.url)
        backend = kind(*args, **keywords)
        cleanup.callback(backend.disconnect)
        backend.connect(dates)
        return backend

    return make

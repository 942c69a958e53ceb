"""A node to fork from and compare with, and backends on it that know the sandbox's contracts."""

from collections.abc import Callable, Iterator
from contextlib import ExitStack
from datetime import datetime
from typing import Any

import pytest
from support import next_blocks

from sandbox.anvil import Anvil
from sandbox.artefacts import compiled
from vorn.config import cfg
from vorn.network import BaseBackend, ForkedBackend, LocalBackend

SANDBOX_CONTRACTS = ("Probe", "StrictToken", "PoolDriver")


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


@pytest.fixture(params=[LocalBackend, ForkedBackend], ids=["local", "forked"])
def backend(request: pytest.FixtureRequest, connect: Callable[..., BaseBackend]) -> BaseBackend:
    return connect(request.param)


def deploy(backend: BaseBackend, name: str, *args: Any) -> Any:
    """Deploys a sandbox contract and registers it under its name."""
    contract = backend.deploy_live_contract(protocol="AaveV3", name=name, args=list(args))
    backend.register_contract(name, contract)
    return contract


@pytest.fixture
def probe(backend: BaseBackend) -> Any:
    return deploy(backend, "Probe")

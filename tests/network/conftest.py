"""Each kind of simulated chain, with the sandbox's probe on it."""

from collections.abc import Callable
from typing import Any

import pytest
from support import deploy_sandbox_contract

from vorn.network import BaseBackend, ForkedBackend, LocalBackend


@pytest.fixture(params=[LocalBackend, ForkedBackend], ids=["local", "forked"])
def backend(request: pytest.FixtureRequest, connect: Callable[..., BaseBackend]) -> BaseBackend:
    return connect(request.param)


@pytest.fixture
def probe(backend: BaseBackend) -> Any:
    return deploy_sandbox_contract(backend, "Probe")

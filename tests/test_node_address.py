"""The node's address holds the user's password and key: no way of showing an object shows it."""

import dataclasses
import pprint
import traceback
from collections.abc import Callable, Iterator
from typing import Any

import pytest
from environments.uniswap.scenes import POOL, START_BLOCK, Scene
from network.node_proxy import NodeProxy
from support import Holder

from sandbox.anvil import Anvil
from sandbox.history_node import HistoryNode
from vorn.config import cfg
from vorn.environments.aaveV3 import AAVEv3Env
from vorn.environments.uniswapV3 import UniV3Env
from vorn.network import ForkedBackend, LiveBackend, LocalBackend

PASSWORD = "pa55w0rdOfTheUser"


def with_credentials(url: str) -> str:
    return url.replace("http://", f"http://vorn:{PASSWORD}@")


@pytest.fixture
def secret_url(anvil: Anvil) -> Iterator[str]:
    """Anvil, behind an address that holds a password and a key."""
    with NodeProxy(anvil.url) as node:
        yield with_credentials(node.url)


@pytest.fixture
def uniswap(warehouse: Any, use_node: Callable[[str], None], cleanup: Any) -> UniV3Env:
    """An environment reset on a local chain whose history comes from a node at such an address."""
    history = Scene().mint((200_000, 200_600), 10**18).history
    warehouse.store_events(history.events)
    node = cleanup.enter_context(HistoryNode(history))
    use_node(with_credentials(node.url))
    dates = history.date_range(START_BLOCK, START_BLOCK)
    env = UniV3Env([Holder("Holder", USDC=1)], dates, [POOL], backend_type="local")
    cleanup.callback(env.disconnect)
    env.reset()
    return env


def connected(kind: type) -> Callable[[pytest.FixtureRequest], Any]:
    return lambda request: request.getfixturevalue("connect")(
        kind, url=request.getfixturevalue("secret_url")
    )


SUBJECTS: dict[str, Callable[[pytest.FixtureRequest], Any]] = {
    "configuration": lambda request: cfg,
    "network settings": lambda request: cfg.network,
    "local backend": connected(LocalBackend),
    "forked backend": connected(ForkedBackend),
    "live backend": connected(LiveBackend),
    "Uniswap environment": lambda request: request.getfixturevalue("uniswap"),
    "its backend": lambda request: request.getfixturevalue("uniswap").backend,
    "its agent": lambda request: request.getfixturevalue("uniswap").agents[0],
    "Aave environment": lambda request: AAVEv3Env([], request.getfixturevalue("dates")),
}


def traceback_with_locals(subject: Any) -> str:
    try:
        raise RuntimeError(type(subject).__name__)
    except RuntimeError as error:
        shown = traceback.TracebackException.from_exception(error, capture_locals=True)
        return "".join(shown.format())


def shown_forms(subject: Any) -> Iterator[str]:
    """What a print, a log line, a debugger or a traceback shows of it, and of what it holds."""
    yield from (repr(subject), str(subject), pprint.pformat(subject))
    yield traceback_with_locals(subject)
    if not dataclasses.is_dataclass(subject):  # a record's attributes are its fields, unmasked
        yield repr(vars(subject))
    if web3 := getattr(subject, "web3", None):
        yield from (repr(web3), repr(web3.provider), repr(vars(web3.provider)))


@pytest.mark.parametrize("subject", SUBJECTS)
def test_no_shown_form_holds_the_password_or_the_key(
    request: pytest.FixtureRequest, secret_url: str, use_node: Any, warehouse: Any, subject: str
) -> None:
    use_node(secret_url)
    shown = list(shown_forms(SUBJECTS[subject](request)))
    url = cfg.network.rpc_url
    key = url.rpartition("/")[2]
    assert f":{PASSWORD}@" in url  # the setting itself keeps the whole address
    assert [form for form in shown if PASSWORD in form or key in form] == []

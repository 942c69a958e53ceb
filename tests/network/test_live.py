"""The live backend: the node itself, which must send what vorn does not sign."""

import time
from collections.abc import Iterator
from typing import Any

import pytest
from network.node_proxy import SECRET, NodeProxy
from support import next_blocks
from web3.exceptions import ContractLogicError

from sandbox.anvil import Anvil
from vorn.network import LiveBackend, NodeError, TransactionError
from vorn.network.block_date import closest_block_lt
from vorn.network.constants import ZERO_ADDRESS


@pytest.fixture
def node(anvil: Anvil) -> Iterator[NodeProxy]:
    with NodeProxy(anvil.url) as proxy:
        yield proxy


@pytest.fixture
def live(connect: Any, node: NodeProxy) -> LiveBackend:
    return connect(LiveBackend, url=node.url)


def test_transactions_go_to_the_node(live: LiveBackend, dates: Any) -> None:
    assert live.start_block == closest_block_lt(dates[0])
    probe = live.deploy_live_contract(protocol="AaveV3", name="Probe", args=[])
    receipt = live.contract_transact(probe.functions.store, [4, b"live"], {})
    (event,) = probe.events.Stored().process_receipt(receipt)
    assert event.args.value == 4
    assert live.contract_call(probe.functions.stored, []) == 4
    assert live.contract_call(probe.functions.sender, []) == ZERO_ADDRESS

    with pytest.raises(ContractLogicError, match="execution reverted: not live"):
        live.contract_transact(probe.functions.storeThenRevert, [5, "not live"], {})
    live.save_state()
    live.contract_transact(probe.functions.store, [6, b""], {"gasPrice": 0})
    live.load_state()
    assert live.contract_call(probe.functions.stored, []) == 6


def test_a_node_that_will_not_send_unsigned_is_a_clear_error(
    live: LiveBackend, node: NodeProxy
) -> None:
    probe = live.deploy_live_contract(protocol="AaveV3", name="Probe", args=[])
    node.refused["eth_sendTransaction"] = f"unknown account; see https://node/v2/{SECRET}"
    with pytest.raises(TransactionError, match="vorn signs nothing") as raised:
        live.contract_transact(probe.functions.store, [1, b""], {})
    assert SECRET not in str(raised.value)


def test_mining_waits_for_the_network_s_next_block(use_node: Any, cleanup: Any) -> None:
    with Anvil("--block-time", "1") as anvil:
        use_node(anvil.url)
        backend = LiveBackend()
        cleanup.callback(backend.disconnect)
        backend.connect(next_blocks(anvil, 2))
        before = backend.web3.eth.block_number
        started = time.monotonic()
        backend.mine_block()
        assert backend.web3.eth.block_number > before
        assert time.monotonic() - started < 3


def test_mining_waits_no_longer_than_its_patience(
    connect: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(LiveBackend, "PATIENCE", 1)
    live = connect(LiveBackend)
    started = time.monotonic()
    with pytest.raises(NodeError, match=r"^The node at RPC_URL made no block within 1 seconds\.$"):
        live.mine_block()
    assert time.monotonic() - started < 3

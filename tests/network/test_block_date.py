"""From dates to blocks, in few requests, on a chain whose pace changes."""

import math
import random
from collections.abc import Iterator
from datetime import datetime, timedelta, timezone

import pytest
from network.node_proxy import NodeProxy

from sandbox.anvil import Anvil
from vorn.network.block_date import closest_block_lt

GENESIS = datetime(2021, 1, 1, tzinfo=timezone.utc)
PACES = [(1_500, 12), (1_500, 2), (500, 30)]  # blocks, and seconds between them


@pytest.fixture(scope="module")
def chain() -> Iterator[Anvil]:
    with Anvil(start=GENESIS) as anvil:
        for blocks, seconds in PACES:
            anvil.mine(blocks, seconds)
        yield anvil


@pytest.fixture
def node(chain: Anvil, use_node) -> Iterator[NodeProxy]:
    with NodeProxy(chain.url) as proxy:
        use_node(proxy.url)
        yield proxy


def time_of(chain: Anvil, block: int) -> datetime:
    return datetime.fromtimestamp(chain.web3.eth.get_block(block)["timestamp"], timezone.utc)


def test_the_last_block_before_a_date_is_found_in_few_requests(
    chain: Anvil, node: NodeProxy
) -> None:
    head = chain.web3.eth.block_number
    counts = []
    for block in random.Random(7).sample(range(1, head), 40):
        date = time_of(chain, block)
        node.requests.clear()
        assert closest_block_lt(date) == block - 1
        counts.append(len(node.requests))
        assert closest_block_lt(date + timedelta(seconds=1)) == block

        node.requests.clear()
        assert closest_block_lt(date) == block - 1
        assert node.requests == []
    # Most searches end within a few guesses; one near a change of pace takes as many as halving.
    assert sorted(counts)[len(counts) // 2] <= 6
    assert max(counts) <= 2 + math.ceil(math.log2(head))


def test_a_naive_date_is_utc(chain: Anvil, node: NodeProxy) -> None:
    date = time_of(chain, 2_000)
    assert closest_block_lt(date.replace(tzinfo=None)) == 1_999
    assert closest_block_lt(date.astimezone(timezone(timedelta(hours=2)))) == 1_999


def test_dates_outside_the_chain(chain: Anvil, node: NodeProxy) -> None:
    assert closest_block_lt(datetime(2020, 5, 4)) == 0
    assert closest_block_lt(GENESIS) == 0
    head = chain.web3.eth.block_number
    assert closest_block_lt(time_of(chain, head) + timedelta(days=1)) == head


def test_only_a_date_will_do(node: NodeProxy) -> None:
    with pytest.raises(TypeError, match="Expected datetime, got str"):
        closest_block_lt("2021-01-01")

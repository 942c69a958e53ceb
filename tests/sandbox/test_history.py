from collections.abc import Iterator
from datetime import datetime
from itertools import pairwise

import pytest
from web3 import Web3
from web3.exceptions import BlockNotFound, Web3RPCError

from sandbox.history import History, PoolEvent
from sandbox.history_node import HistoryNode

ADDRESS = "0x" + "ab" * 20
POOL_ABI = [
    {"type": "function", "name": name, "inputs": [], "outputs": [{"type": t} for t in types]}
    for name, types in {
        "slot0": ["uint160", "int24", "uint16", "uint16", "uint16", "uint8", "bool"],
        "liquidity": ["uint128"],
    }.items()
]


def event(block: int, log_index: int, name: str, **args: int) -> PoolEvent:
    timestamp = {100: 5_000, 103: 5_003, 110: 5_200, 120: 5_300}[block]
    return PoolEvent("A/B-1", ADDRESS, block, log_index, timestamp, name, args, 0, 0)


HISTORY = History(
    [
        event(120, 0, "Burn", tickLower=-10, tickUpper=-5, amount=4),
        event(100, 0, "Initialize", sqrtPriceX96=2**100, tick=-5),
        event(103, 0, "Mint", tickLower=-5, tickUpper=0, amount=7),
        event(103, 1, "Mint", tickLower=-10, tickUpper=-5, amount=20),
        event(110, 0, "Swap", sqrtPriceX96=2**99, tick=-6, liquidity=20),
    ]
)


@pytest.fixture(scope="module")
def web3() -> Iterator[Web3]:
    with HistoryNode(HISTORY) as node:
        yield Web3(Web3.HTTPProvider(node.url))


@pytest.mark.parametrize(
    ("block", "state"),
    [
        (102, (2**100, -5, 0)),
        (103, (2**100, -5, 7)),
        (119, (2**99, -6, 20)),
        (HISTORY.head, (2**99, -6, 16)),
    ],
)
def test_node_reads_the_pool_after_a_block(web3: Web3, block: int, state: tuple[int, ...]) -> None:
    pool = web3.eth.contract(Web3.to_checksum_address(ADDRESS), abi=POOL_ABI).functions
    price, tick, *_ = pool.slot0().call(block_identifier=block)
    assert (price, tick, pool.liquidity().call(block_identifier=block)) == state


def test_node_knows_nothing_outside_the_history(web3: Web3) -> None:
    pool = web3.eth.contract(Web3.to_checksum_address(ADDRESS), abi=POOL_ABI).functions
    assert web3.eth.get_block("latest")["number"] == web3.eth.block_number == HISTORY.head
    with pytest.raises(BlockNotFound):
        web3.eth.get_block(HISTORY.head + 1)
    for block in (99, HISTORY.head + 1):
        with pytest.raises(Web3RPCError):
            pool.slot0().call(block_identifier=block)


def test_block_times_rise_through_the_recorded_ones_and_dates_find_their_blocks(web3: Web3) -> None:
    times = [web3.eth.get_block(block)["timestamp"] for block in range(125)]
    assert all(earlier < later for earlier, later in pairwise(times))
    assert all(times[event.block] == event.timestamp for event in HISTORY.events)

    def last_block_before(date: datetime) -> int:
        return max(block for block, time in enumerate(times) if time < date.timestamp())

    for blocks in [(0, 100), (101, 102), (103, 122)]:
        assert tuple(map(last_block_before, HISTORY.date_range(*blocks))) == blocks

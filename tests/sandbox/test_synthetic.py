import math
import statistics
from itertools import pairwise

import pytest

from sandbox.pool_model import MAX_TICK, Q96
from sandbox.synthetic import BLOCKS_PER_DAY, generate


def test_the_seed_decides_the_history() -> None:
    first, again, other = (generate("UNI/WETH-0.3", 50, seed=seed).events for seed in (1, 1, 2))
    assert first == again != other


@pytest.mark.parametrize(("pool", "spacing"), [("USDC/WETH-0.05", 10), ("DAI/USDC-0.01", 1)])
def test_initial_ranges_are_distinct_and_precede_the_start(pool: str, spacing: int) -> None:
    history = generate(pool, 10, ranges=5_000)
    initialize, *mints = (event for event in history.events if event.block < history.start_block)
    ranges = {(mint.args["tickLower"], mint.args["tickUpper"]) for mint in mints}
    edge = MAX_TICK - MAX_TICK % spacing

    assert initialize.name == "Initialize"
    assert len(ranges) == len(mints) == 5_000
    assert (-edge, edge) in ranges
    assert len({(event.block, event.log_index) for event in history.events}) == len(history.events)


def test_the_pool_follows_the_price_and_volatility_asked_for() -> None:
    history = generate("WETH/USDT-0.05", BLOCKS_PER_DAY, price=1_500, volatility=0.06)
    blocks = range(history.start_block, history.end_block + 1, BLOCKS_PER_DAY // 100)
    prices = [(history.state("WETH/USDT-0.05", b).sqrt_price / Q96) ** 2 * 1e12 for b in blocks]
    returns = [math.log(later / earlier) for earlier, later in pairwise(prices)]

    assert prices[0] == pytest.approx(1_500)
    # A hundred returns estimate a volatility to within 7%, at one standard deviation.
    assert statistics.stdev(returns) * math.sqrt(100) == pytest.approx(0.06, rel=0.2)

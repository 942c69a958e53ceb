"""The model against the contract: as recorded on mainnet, and as run on a node."""

import os
import random
from collections import Counter
from collections.abc import Iterator

import pytest
from web3 import Web3

from sandbox.anvil import Anvil
from sandbox.artefacts import ETHEREUM
from sandbox.history import History, PoolEvent, read_csv
from sandbox.pool_model import MAX_TICK, Q96, Q128, PoolModel, Swap, sqrt_price_at
from sandbox.synthetic import generate
from sandbox.uniswap import MAX_SQRT_PRICE, MIN_SQRT_PRICE, Uniswap, deploy_uniswap

GENERATED_POOLS = ["USDC/WETH-0.05", "DAI/USDC-0.01", "WETH/USDT-0.3"]
THIN_POOL = "WBTC/WETH-0.01"


@pytest.fixture(scope="module")
def uniswap() -> Iterator[Uniswap]:
    with Anvil() as anvil:
        yield deploy_uniswap(anvil, [*GENERATED_POOLS, THIN_POOL])


def position_of(event: PoolEvent) -> tuple[str, int, int]:
    args = event.args
    return Web3.to_checksum_address(args["owner"]), args["tickLower"], args["tickUpper"]


def follow(history: History, pool: str) -> Iterator[tuple[PoolEvent, int]]:
    """Checks each event against a model, and yields it with the amount that was asked for."""
    initialize, *events = (event for event in history.events if event.pool == pool)
    model = PoolModel(ETHEREUM["UniswapV3"][pool]["fee"], initialize.args["sqrtPriceX96"])
    assert model.tick == initialize.args["tick"]
    yield initialize, 0

    for event in events:
        args = event.args
        amounts = (args["amount0"], args["amount1"])
        asked = args.get("amount", 0)
        if event.name == "Swap":
            recorded = Swap(*amounts, args["sqrtPriceX96"], args["liquidity"], args["tick"])
            down = amounts[0] > 0
            asked = max(amounts) if model.quote(down, max(amounts)) == recorded else min(amounts)
            assert model.swap(down, asked) == recorded, event
        elif event.name == "Collect":
            assert model.collect(*position_of(event)) == amounts, event
        else:
            change = model.mint if event.name == "Mint" else model.burn
            assert change(*position_of(event), asked) == amounts, event
        yield event, asked


def test_recorded_events_are_reproduced_to_the_last_unit() -> None:
    if "RECORDED_POOL_EVENTS" not in os.environ:
        pytest.skip("RECORDED_POOL_EVENTS is not set")
    history = read_csv(os.environ["RECORDED_POOL_EVENTS"])
    checked = Counter(event.name for pool in history.pools for event, _ in follow(history, pool))
    assert checked.keys() == {"Initialize", "Mint", "Burn", "Swap"}


@pytest.mark.parametrize("pool", GENERATED_POOLS)
def test_the_contract_emits_a_generated_history(uniswap: Uniswap, pool: str) -> None:
    history = generate(pool, 100, ranges=15, position_changes_per_block=0.3, volatility=0.3)
    anvil, contract = uniswap.anvil, uniswap.pools[pool]
    first_block = anvil.web3.eth.block_number
    exact_outputs = 0

    for event, asked in follow(history, pool):
        if event.name == "Initialize":
            uniswap.initialize(pool, event.args["sqrtPriceX96"])
        elif event.name == "Swap":
            uniswap.swap(pool, event.args["amount0"] > 0, asked)
            exact_outputs += asked < 0
        else:
            owner, lower, upper = position_of(event)
            if event.name == "Mint":
                uniswap.add_liquidity(pool, (lower, upper), asked, owner)
            elif event.name == "Burn":
                anvil.transact(contract, "burn", lower, upper, asked, sender=owner)
            else:
                everything = (Q128 - 1, Q128 - 1)
                anvil.transact(contract, "collect", owner, lower, upper, *everything, sender=owner)

    assert exact_outputs
    for name in ("Initialize", "Mint", "Burn", "Collect", "Swap"):
        expected = [event.args for event in history.events if event.name == name]
        logs = contract.events[name].get_logs(from_block=first_block)
        emitted = [{key: str(log["args"][key]).lower() for key in expected[0]} for log in logs]
        assert emitted == [{key: str(value) for key, value in args.items()} for args in expected]

    price, tick, *_ = contract.functions.slot0().call()
    liquidity = contract.functions.liquidity().call()
    assert history.state(pool, history.end_block) == (price, tick, liquidity)


def test_swaps_over_gaps_words_and_limits_match_the_contract(uniswap: Uniswap) -> None:
    draw = random.Random(1)
    contract, owner = uniswap.pools[THIN_POOL], Web3.to_checksum_address(b"owner".ljust(20))
    model = PoolModel(100, Q96)
    uniswap.initialize(THIN_POOL, Q96)
    ranges = [(-3000, -1500), (-1024, -256), (-512, 0), (0, 255), (256, 700), (1400, 3000)]
    for ticks in ranges:
        liquidity = draw.randrange(10**17, 10**19)
        model.mint(owner, *ticks, liquidity)
        uniswap.add_liquidity(THIN_POOL, ticks, liquidity, owner)

    boundaries = sorted({tick for ticks in ranges for tick in ticks} | {-4000, 4000})
    for _ in range(80):
        limit = draw.choice([p for p in map(sqrt_price_at, boundaries) if p != model.sqrt_price])
        amount = draw.choice([1, -1]) * draw.randrange(1, 10 ** draw.choice([1, 16, 17, 18, 19]))
        order = (limit < model.sqrt_price, amount, limit)
        amounts = uniswap.swap(THIN_POOL, *order)
        price, tick, *_ = contract.functions.slot0().call()
        assert model.swap(*order) == (*amounts, price, contract.functions.liquidity().call(), tick)

    for ticks in ranges:
        uniswap.anvil.transact(contract, "burn", *ticks, 0, sender=owner)
        key = Web3.solidity_keccak(["address", "int24", "int24"], [owner, *ticks])
        *_, fees0, fees1 = contract.functions.positions(key).call()
        assert model.fees_earned(owner, *ticks) == (fees0, fees1) != (0, 0)


def test_prices_at_the_ends_of_the_tick_range() -> None:
    assert (sqrt_price_at(-MAX_TICK), sqrt_price_at(MAX_TICK)) == (MIN_SQRT_PRICE, MAX_SQRT_PRICE)

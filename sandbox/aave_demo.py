"""The Aave market behind examples/aave_liquidation.py and `make try MARKET=aave`.

The node holds the published Aave V3 contracts at their Ethereum addresses; the warehouse holds
made-up oracle prices for every block of the range, in which WETH falls by about a tenth.
"""

import math
import random
from contextlib import ExitStack
from datetime import datetime, timezone

from sandbox.aave import PRICES, USD, deploy_aave
from sandbox.anvil import BLOCK_SECONDS, Anvil
from sandbox.artefacts import address_of
from sandbox.market import Market
from sandbox.warehouse import Warehouse

BLOCKS = 600
FALL = 0.10  # Of the WETH price, over the first two thirds of the range.
NOISE = 0.001  # Of the price, from one block to the next.


def falling_prices(blocks: range, seed: int = 7) -> dict[int, dict[str, int]]:
    """Block to token address to price: WETH slides and wavers, the rest keep theirs."""
    rng = random.Random(seed)
    table, wobble = {}, 0.0
    for position, block in enumerate(blocks):
        wobble += rng.gauss(0, NOISE)
        slide = FALL * min(1.0, position / (len(blocks) * 2 / 3))
        now = dict(PRICES, WETH=round(PRICES["WETH"] * (1 - slide) * math.exp(wobble)))
        table[block] = {address_of("Tokens", symbol): price for symbol, price in now.items()}
    return table


def aave_market(stack: ExitStack, blocks: int) -> Market:
    """The market on a node, and prices for `blocks` blocks after it in a warehouse."""
    anvil = stack.enter_context(Anvil())
    deploy_aave(anvil)
    deployed = anvil.web3.eth.get_block("latest")
    anvil.mine(blocks + 1)
    warehouse = stack.enter_context(Warehouse())
    # The blocks after the deployment's: as many as were asked for.
    first = deployed["number"] + 1
    prices = falling_prices(range(first, first + blocks))
    warehouse.store_prices(prices)
    start, end = (
        datetime.fromtimestamp(deployed["timestamp"] + BLOCK_SECONDS * n + 1, timezone.utc)
        for n in (1, blocks)
    )
    settings = warehouse.environ | {
        "CHAIN": "ethereum",
        "RPC_URL": anvil.url,
        "BACKTEST_START": start.isoformat(),
        "BACKTEST_END": end.isoformat(),
    }
    weth = address_of("Tokens", "WETH")
    return Market(settings, "WETH", [block[weth] / USD for block in prices.values()])

"""The environments that are measured, each with the outside services that it needs."""

import os
from collections.abc import Iterator
from contextlib import contextmanager
from datetime import datetime, timezone
from decimal import Decimal

from sandbox.aave import PRICES, deploy_aave
from sandbox.anvil import BLOCK_SECONDS, Anvil
from sandbox.artefacts import address_of
from sandbox.history_node import HistoryNode
from sandbox.synthetic import SyntheticHistory
from sandbox.warehouse import Warehouse
from vorn.agents import BaseAgent
from vorn.config import cfg
from vorn.environments.aaveV3 import AAVEv3Env
from vorn.environments.uniswapV3 import UniV3Env
from vorn.observations import BaseObs

POOL = "USDC/WETH-0.05"


class ConstantAgent(BaseAgent):
    """Costs a step next to nothing of its own."""

    def __init__(self) -> None:
        super().__init__({"WETH": Decimal(1_000)})

    def reward(self, obs: BaseObs) -> float:
        return 0.0

    def done(self) -> bool:
        return False


@contextmanager
def uniswap(history: SyntheticHistory) -> Iterator[UniV3Env]:
    """A local replay of `history`, not yet reset."""
    with Warehouse() as warehouse, HistoryNode(history) as node:
        warehouse.store_events(history.events)
        _use(warehouse, node.url)
        dates = history.date_range(history.start_block, history.end_block)
        env = UniV3Env([ConstantAgent()], dates, [POOL], backend_type="local")
        try:
            yield env
        finally:
            env.disconnect()


@contextmanager
def aave(blocks: int) -> Iterator[AAVEv3Env]:
    """A fork of the sandbox's market, at constant prices, not yet reset."""
    with Warehouse() as warehouse, Anvil() as anvil:
        deploy_aave(anvil)
        start = anvil.web3.eth.get_block("latest")
        anvil.mine(blocks)
        prices = {address_of("Tokens", symbol): price for symbol, price in PRICES.items()}
        warehouse.store_prices({start["number"] + i: prices for i in range(blocks + 1)})
        _use(warehouse, anvil.url)
        first, last = (
            datetime.fromtimestamp(start["timestamp"] + 1 + i * BLOCK_SECONDS, timezone.utc)
            for i in (0, blocks - 1)
        )
        env = AAVEv3Env([ConstantAgent()], (first, last))
        try:
            yield env
        finally:
            env.disconnect()


def _use(warehouse: Warehouse, node_url: str) -> None:
    os.environ.update(warehouse.environ)
    cfg.network.rpc_url = node_url

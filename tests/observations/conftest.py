from collections.abc import Iterator

import pytest
from environments.uniswap.scenes import START_BLOCK, Scene
from support import Holder

from sandbox.history_node import HistoryNode
from sandbox.warehouse import Warehouse
from vorn.config import cfg
from vorn.environments.uniswapV3 import UniV3Env

FINE_POOL = "USDC/WETH-0.01"  # a tick spacing of 1: every tick is a range's bound
MIN_TICK, MAX_TICK = -887272, 887272


@pytest.fixture(scope="module")
def deep_pool(_running_warehouse: Warehouse) -> Iterator[tuple[UniV3Env, Holder]]:
    """A local chain whose finest pool has liquidity at every price, and an agent who can pay."""
    scene = Scene(FINE_POOL).mint((MIN_TICK, MAX_TICK), 10**20)
    whale = Holder("Whale", USDC=-1, WETH=-1)
    with pytest.MonkeyPatch.context() as patch, HistoryNode(scene.history) as node:
        _running_warehouse.store_events(scene.history.events)
        for name, value in _running_warehouse.environ.items():
            patch.setenv(name, value)
        patch.setattr(cfg.network, "rpc_url", node.url)
        dates = scene.history.date_range(START_BLOCK, scene.block)
        env = UniV3Env([whale], dates, [FINE_POOL], backend_type="local")
        try:
            env.reset()
            yield env, whale
        finally:
            env.disconnect()

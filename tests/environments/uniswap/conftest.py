from collections.abc import Callable, Iterator
from datetime import datetime

import pytest
from environments.uniswap.scenes import POOL, START_BLOCK, TICK, Scene
from support import next_blocks

from sandbox.anvil import Anvil
from sandbox.history import History
from sandbox.pool_model import sqrt_price_at
from sandbox.uniswap import deploy_uniswap
from vorn.agents import BaseAgent
from vorn.environments.uniswapV3 import UniV3Env

DEPTH = {(190_000, 210_000): 10**18, (200_000, 200_600): 3 * 10**18}


@pytest.fixture
def local_env(serve_history, cleanup) -> Callable[..., UniV3Env]:
    """Resets an environment on a local chain, rebuilt from a history at its first block."""

    def make(history: History, first: int, last: int, *agents: BaseAgent) -> UniV3Env:
        serve_history(history)
        dates = history.date_range(first, last)
        env = UniV3Env(list(agents), dates, list(history.pools), backend_type="local")
        cleanup.callback(env.disconnect)
        env.reset()
        return env

    return make


@pytest.fixture
def staged(local_env) -> Callable[..., UniV3Env]:
    return lambda scene, *agents: local_env(scene.history, START_BLOCK, scene.block, *agents)


@pytest.fixture(scope="module")
def network() -> Iterator[tuple[Anvil, tuple[datetime, datetime]]]:
    with Anvil() as anvil:
        uniswap = deploy_uniswap(anvil, [POOL])
        uniswap.initialize(POOL, sqrt_price_at(TICK))
        for ticks, liquidity in DEPTH.items():
            uniswap.add_liquidity(POOL, ticks, liquidity)
        yield anvil, next_blocks(anvil, 5)


@pytest.fixture(params=["local", "forked"])
def market(request, staged, warehouse, use_node, cleanup) -> Callable[..., UniV3Env]:
    """Resets an environment around a quiet, deep pool, on each kind of simulated chain."""

    def make(*agents: BaseAgent) -> UniV3Env:
        if request.param == "local":
            scene = Scene()
            for ticks, liquidity in DEPTH.items():
                scene.mint(ticks, liquidity)
            return staged(scene, *agents)
        anvil, dates = request.getfixturevalue("network")
        use_node(anvil.url)
        env = UniV3Env(list(agents), dates, [POOL])
        cleanup.callback(env.disconnect)
        env.reset()
        return env

    return make

"""A user's code, for mypy to check against the library's type stubs; `make lint` runs it."""

from datetime import datetime, timezone
from decimal import Decimal

from vorn.actions import BaseAction
from vorn.actions.uniswapV3 import UniV3Collect, UniV3Quote, UniV3Trade
from vorn.agents import BaseAgent
from vorn.environments.uniswapV3 import UniV3Env
from vorn.network import NodeError
from vorn.observations import BaseObs
from vorn.observations.uniswapV3 import UniV3Obs

POOL = "USDC/WETH-0.05"
RANGE = (200_000, 200_600)


class Provider(BaseAgent):
    """Provides liquidity once, and collects its fees every hundred blocks."""

    def reward(self, obs: BaseObs) -> float:
        return float(self.wealth(obs.date))

    def act(self, obs: UniV3Obs, block: int) -> list[BaseAction]:
        if block == 0:
            return [UniV3Quote(self, POOL, (Decimal(1_000), Decimal("0.5")), RANGE)]
        if block % 100 == 0:
            everything = (Decimal(10**15), Decimal(10**15))
            return [UniV3Collect(self, POOL, everything, RANGE)]
        return [UniV3Trade(self, POOL, (Decimal(0), Decimal("0.01")))]


def run() -> dict[str, Decimal]:
    provider = Provider({"USDC": Decimal(2_000), "WETH": Decimal(1)}, "provider")
    dates = (datetime(2023, 6, 1, tzinfo=timezone.utc), datetime(2023, 6, 2, tzinfo=timezone.utc))
    env = UniV3Env([provider], dates, [POOL], backend_type="local")
    try:
        obs = env.reset()
        assert isinstance(obs, UniV3Obs)
        for block in env.iter_block():
            actions = provider.act(obs, block)
            obs, _, dones, _ = env.step(actions + env.market_actions(actions))
            if dones[provider.id]:
                break
        tick: int = obs.slot0(POOL)[1]
        print(f"ended at tick {tick}")
        return provider.portfolio()
    except NodeError as error:
        print(f"the node failed: {error}")
        raise
    finally:
        env.disconnect()

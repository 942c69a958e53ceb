"""A user's script: replays a pool's history around one trader and prints what came of it.

It takes the pool and the first and last block as arguments; `RPC_URL` and the warehouse's
settings come from the environment. Like many a script, it ends without `disconnect`.
"""

import json
import sys
from datetime import datetime, timezone
from decimal import Decimal

from vorn.actions.uniswapV3 import UniV3Trade
from vorn.agents import BaseAgent
from vorn.environments.uniswapV3 import UniV3Env
from vorn.observations import BaseObs


class Trader(BaseAgent):
    def reward(self, obs: BaseObs) -> float:
        return float(self.quantity("USDC"))


def main(pool: str, first: str, last: str) -> None:
    dates = (
        datetime.fromtimestamp(int(first), timezone.utc),
        datetime.fromtimestamp(int(last), timezone.utc),
    )
    trader = Trader({"USDC": Decimal(10_000), "WETH": Decimal(5)})
    env = UniV3Env([trader], dates, [pool], backend_type="local")
    print("resetting", flush=True)
    env.reset()
    print("replaying", flush=True)
    rewards = []
    for block in env.iter_block():
        own = [UniV3Trade(trader, pool, (Decimal(1), Decimal(0)))] if block % 2 else []
        _, reward, _, _ = env.step(own + env.market_actions(own))
        rewards.append(reward[1])
    outcome = {
        "slot0": [str(value) for value in env.obs.slot0(pool)],
        "rewards": rewards,
        "portfolio": {token: str(amount) for token, amount in trader.portfolio().items()},
    }
    print(json.dumps(outcome), flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:])

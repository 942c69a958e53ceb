"""A trader who buys ether every ten blocks, in a hundred replayed blocks of the USDC/WETH pool.

The node and the warehouse are the sandbox's stand-ins, serving a made-up market; pointed at real
ones through `RPC_URL` and the warehouse's settings, the simulation itself would be the same.
From the root of the source tree: `PYTHONPATH=. python examples/sandboxed_replay.py`.
"""

import os
from datetime import timezone
from decimal import Decimal

from sandbox.history_node import HistoryNode
from sandbox.synthetic import SyntheticHistory, generate
from sandbox.warehouse import Warehouse

POOL = "USDC/WETH-0.05"
BLOCKS = 100


def simulate(history: SyntheticHistory) -> None:
    # The settings are read when the library is first imported.
    from vorn.actions import BaseAction
    from vorn.actions.uniswapV3 import UniV3Trade
    from vorn.agents import BaseAgent
    from vorn.environments.uniswapV3 import UniV3Env
    from vorn.observations import BaseObs

    class Buyer(BaseAgent):
        """Pays 100 USDC for ether every ten blocks; its reward is its USDC left."""

        def reward(self, obs: BaseObs) -> float:
            return float(self.quantity("USDC"))

        def policy(self, block: int) -> list[BaseAction]:
            return [UniV3Trade(self, POOL, (Decimal(100), Decimal(0)))] if block % 10 == 0 else []

    buyer = Buyer({"USDC": Decimal(2_000), "WETH": Decimal(0)}, "buyer")
    dates = history.date_range(history.start_block, history.end_block)
    env = UniV3Env([buyer], dates, [POOL], backend_type="local")

    env.reset()
    start = env.obs.price("WETH", "USDC", POOL)
    for block in env.iter_block():
        actions = buyer.policy(block)
        env.step(actions + env.market_actions(actions))

    first, last = (date.astimezone(timezone.utc).strftime("%H:%M") for date in dates)
    end = env.obs.price("WETH", "USDC", POOL)
    print(f"WETH from {first} to {last} UTC: {start:.2f} -> {end:.2f} USDC")
    print(f"the buyer holds {buyer.quantity('USDC')} USDC and {buyer.quantity('WETH'):.6f} WETH")
    env.disconnect()


def main() -> None:
    history = generate(POOL, BLOCKS, seed=7)
    with Warehouse() as warehouse, HistoryNode(history) as node:
        warehouse.store_events(history.events)
        os.environ.update(
            warehouse.environ, CHAIN="ethereum", RPC_URL=node.url, LOG_LEVEL="WARNING"
        )
        simulate(history)


if __name__ == "__main__":
    main()

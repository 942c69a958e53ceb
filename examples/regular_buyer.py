"""A trader who buys ether for 100 dollars every ten blocks, in one Uniswap V3 pool.

Settings, from the environment or a ".env" file beside the script: CHAIN, RPC_URL,
WAREHOUSE_PROJECT, WAREHOUSE_CREDENTIALS, BACKTEST_START, BACKTEST_END and BACKTEST_POOL, a pool
whose token0 is a dollar, such as USDC/WETH-0.05.
"""

import os
from datetime import datetime
from decimal import Decimal

from vorn.actions import BaseAction
from vorn.actions.uniswapV3 import UniV3Trade
from vorn.agents import BaseAgent
from vorn.environments.uniswapV3 import UniV3Env
from vorn.observations import BaseObs

POOL = os.environ["BACKTEST_POOL"]
DOLLAR, TOKEN = POOL.split("-")[0].split("/")
START, END = (
    datetime.fromisoformat(os.environ[name]) for name in ("BACKTEST_START", "BACKTEST_END")
)
BUDGET, PAYMENT = Decimal(2_000), Decimal(100)


class Buyer(BaseAgent):
    """Pays PAYMENT dollars for the other token every ten blocks, while its dollars last."""

    def policy(self, block: int) -> list[BaseAction]:
        if block % 10 or self.quantity(DOLLAR) < PAYMENT:
            return []
        return [UniV3Trade(self, POOL, (PAYMENT, Decimal(0)))]

    def reward(self, obs: BaseObs) -> float:
        return float(self.quantity(DOLLAR))


buyer = Buyer({DOLLAR: BUDGET}, "buyer")
env = UniV3Env([buyer], (START, END), [POOL], backend_type="local")
env.reset()
first = env.obs.price(TOKEN, DOLLAR, POOL)
for block in env.iter_block():
    actions = buyer.policy(block)
    env.step(actions + env.market_actions(actions))
last = env.obs.price(TOKEN, DOLLAR, POOL)
spent, bought = BUDGET - buyer.quantity(DOLLAR), buyer.quantity(TOKEN)
env.disconnect()

print(f"{TOKEN} went from {first:,.2f} to {last:,.2f} {DOLLAR}.")
print(f"The buyer paid {spent:,.2f} {DOLLAR} for {bought:.6f} {TOKEN}.")
if bought:
    print(f"That is {spent / bought:,.2f} {DOLLAR} for each {TOKEN}.")

"""A borrower on Aave V3 who repays part of its loan whenever its health factor falls below 1.3.

It deposits 10 WETH and borrows USDC against it; the recorded oracle prices then move the market
block by block. Settings, from the environment or a ".env" file beside the script: CHAIN, RPC_URL,
WAREHOUSE_PROJECT, WAREHOUSE_CREDENTIALS, BACKTEST_START and BACKTEST_END.
"""

import os
from datetime import datetime
from decimal import Decimal

from vorn.actions import BaseAction
from vorn.actions.aaveV3 import AAVEv3BorrowToHealthFactor, AAVEv3RepayToHealthFactor, AAVEv3Supply
from vorn.agents import BaseAgent
from vorn.environments.aaveV3 import AAVEv3Env
from vorn.observations import BaseObs

START, END = (
    datetime.fromisoformat(os.environ[name]) for name in ("BACKTEST_START", "BACKTEST_END")
)
FLOOR = Decimal("1.3")


class Borrower(BaseAgent):
    """Borrows at first to a health factor of about 1.4, and repays up to 1.5 below FLOOR."""

    def policy(self, first_block: bool, health_factor: Decimal) -> list[BaseAction]:
        if first_block:
            deposit = AAVEv3Supply(self, "WETH", Decimal(10))
            return [deposit, AAVEv3BorrowToHealthFactor(self, "USDC", 1.35, "variable")]
        if health_factor < FLOOR:
            return [AAVEv3RepayToHealthFactor(self, "USDC", 1.5, "variable")]
        return []

    def reward(self, obs: BaseObs) -> float:
        return 0.0


borrower = Borrower({"WETH": Decimal(10)}, "borrower")
env = AAVEv3Env([borrower], (START, END))
env.reset()
borrowed = Decimal(0)
for number, block in enumerate(env.iter_block()):
    account = env.obs.get_user_account_data(borrower.account.address, "USDC")
    actions = borrower.policy(number == 0, account.healthFactor)
    if actions and number:
        print(f"Block {block}: the health factor was {account.healthFactor:.4f}; it repaid.")
    env.step(actions + env.market_actions(actions))
    if number == 0:
        borrowed = borrower.quantity("USDC")
account = env.obs.get_user_account_data(borrower.account.address, "USDC")
env.disconnect()

print(f"It borrowed {borrowed:,.2f} USDC against 10 WETH.")
debt, health_factor = account.totalDebt, account.healthFactor
print(f"At the end it owes {debt:,.2f} USDC, at a health factor of {health_factor:.4f}.")

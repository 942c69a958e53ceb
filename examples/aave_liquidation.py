"""A borrower on Aave V3 is liquidated as the recorded price of its collateral falls.

The borrower deposits WETH and borrows USDC close to its limit; the recorded oracle prices then
move the market, block by block, and a liquidator covers the debt once the health factor is below
1. The health factor over time is saved as a chart.

Settings, from the environment or a ".env" file:
    CHAIN                   "ethereum"
    RPC_URL                 a node that serves the state of the first block of the range
    WAREHOUSE_PROJECT       the warehouse project that holds the recorded oracle prices
    WAREHOUSE_CREDENTIALS   the service-account key file for it
    BACKTEST_START          the first date, ISO 8601, such as 2024-08-05T00:00:00+00:00
    BACKTEST_END            the last date
    BACKTEST_CHART          where to save the chart (default aave_liquidation.png)
"""

import os
from datetime import datetime
from decimal import Decimal

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
from web3.exceptions import ContractLogicError

from vorn.actions import BaseAction
from vorn.actions.aaveV3 import (
    AAVEv3BorrowToHealthFactor,
    AAVEv3FullLiquidation,
    AAVEv3Supply,
)
from vorn.agents import BaseAgent
from vorn.environments.aaveV3 import AAVEv3Env
from vorn.observations import BaseObs

COLLATERAL, DEBT = "WETH", "USDC"
# Worked from loan-to-value: the Pool's health factor lands a few percent above this.
TARGET = 1.01


class Borrower(BaseAgent):
    """Deposits its WETH and borrows USDC against it, once."""

    def act(self, first_block: bool) -> list[BaseAction]:
        if not first_block:
            return []
        deposit = AAVEv3Supply(self, COLLATERAL, self.initial_portfolio[COLLATERAL])
        return [deposit, AAVEv3BorrowToHealthFactor(self, DEBT, TARGET, "variable")]

    def reward(self, obs: BaseObs) -> float:
        return 0.0


class Liquidator(BaseAgent):
    """Covers the borrower's debt whenever the Pool allows it."""

    def act(self, health_factor: Decimal, borrower: BaseAgent) -> list[BaseAction]:
        if health_factor >= 1:
            return []
        return [AAVEv3FullLiquidation(self, COLLATERAL, DEBT, borrower.account.address)]

    def reward(self, obs: BaseObs) -> float:
        return 0.0


def main() -> None:
    dates = (
        datetime.fromisoformat(os.environ["BACKTEST_START"]),
        datetime.fromisoformat(os.environ["BACKTEST_END"]),
    )
    borrower = Borrower({COLLATERAL: Decimal(10)}, "borrower")
    liquidator = Liquidator({DEBT: Decimal(100_000)}, "liquidator")
    env = AAVEv3Env([borrower, liquidator], dates)
    env.reset()

    blocks, health, price, liquidations = [], [], [], []
    try:
        for block in env.iter_block():
            account = env.obs.get_user_account_data(borrower.account.address, DEBT)
            rescue = liquidator.act(account.healthFactor, borrower)
            if rescue:
                liquidations.append((block, account.healthFactor))
            blocks.append(block)
            health.append(account.healthFactor if account.totalDebt else None)
            price.append(_market_price(env, COLLATERAL))

            actions = borrower.act(first_block=len(blocks) == 1) + rescue
            try:
                env.step(actions + env.market_actions(actions))
            except ContractLogicError:
                # This block's recorded prices lifted the borrower out of reach: a quiet block.
                liquidations.pop()
                env.step(env.market_actions([]))
        seized = liquidator.portfolio().get(COLLATERAL, Decimal(0))
        left = env.obs.get_user_account_data(borrower.account.address, COLLATERAL).totalCollateral
    finally:
        env.disconnect()

    for block, factor in liquidations:
        print(f"Block {block}: the health factor was {factor:.4f}; the borrower was liquidated.")
    print(
        f"{len(blocks)} blocks, {len(liquidations)} liquidation(s): the liquidator took "
        f"{seized:.4f} {COLLATERAL}, and the borrower's account is worth {left:.4f} {COLLATERAL}."
    )
    chart = os.environ.get("BACKTEST_CHART", "aave_liquidation.png")
    _plot(blocks, health, price, [block for block, _ in liquidations], chart)
    print(f"Chart saved to {chart}")


def _market_price(env: AAVEv3Env, token: str) -> Decimal:
    """What the market's oracle now asks for the token, in US dollars."""
    oracle = env.backend.get_contract("HalcyraOracle")
    asset = env.backend.name2address[token]
    return Decimal(env.backend.contract_call(oracle.functions.getAssetPrice, [asset])) / 10**8


def _plot(
    blocks: list[int],
    health: list[Decimal | None],
    price: list[Decimal],
    liquidations: list[int],
    path: str,
) -> None:
    figure, (upper, lower) = plt.subplots(2, 1, sharex=True, figsize=(10, 6))
    upper.plot(blocks, [float(p) for p in price], color="tab:blue")
    upper.set_ylabel(f"{COLLATERAL} price, US dollars")
    lower.plot(blocks, [float(h) if h else None for h in health], color="tab:red")
    lower.axhline(1, color="grey", linestyle="--", linewidth=1)
    for block in liquidations:
        for axes in (upper, lower):
            axes.axvline(block, color="black", linewidth=0.8, alpha=0.5)
    lower.set_ylabel("borrower's health factor")
    lower.set_xlabel("block (vertical lines: liquidations)")
    upper.set_title("An Aave V3 borrower liquidated as the recorded price falls")
    figure.tight_layout()
    figure.savefig(path, dpi=120)


if __name__ == "__main__":
    main()

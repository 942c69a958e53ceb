"""Backtest a liquidity provider and a trader on one Uniswap V3 pool, on a local chain.

The pool is rebuilt as it stood at the start, and its recorded swaps, mints and burns are replayed
block by block while the two agents act. Settings come from the environment (or a ".env" file):

    CHAIN, RPC_URL                 the chain, and a node that serves its history
    WAREHOUSE_PROJECT              the warehouse project that holds the recorded events
    WAREHOUSE_CREDENTIALS          the path of a service-account key for the warehouse
    BACKTEST_START, BACKTEST_END   the date range, in ISO form, such as 2023-06-17T00:00:00+00:00
    BACKTEST_POOL                  optional, USDC/WETH-0.05 by default: token0 a dollar, token1 not
    BACKTEST_CHART                 optional, where the chart goes: backtest.png by default
    HISTORY_NOTE                   optional, a word on where the history comes from
"""

import os
import sys
from dataclasses import dataclass, field
from datetime import datetime
from decimal import Decimal
from typing import Any

import matplotlib
from tqdm import tqdm

from vorn.actions import BaseAction
from vorn.actions.uniswapV3 import UniV3Collect, UniV3Quote, UniV3Trade
from vorn.agents import BaseAgent
from vorn.environments.uniswapV3 import UniV3Env, UniV3Obs
from vorn.network.block_date import closest_block_lt
from vorn.observations import BaseObs

matplotlib.use("Agg")
from matplotlib import pyplot

# As much as any collect can pay out.
EVERYTHING = (Decimal(10**15), Decimal(10**15))


class Provider(BaseAgent):
    """Provides liquidity around the first price, and withdraws it, with its fees, at the end."""

    def __init__(self, pool: str, dollars: int, tokens: int, width: int) -> None:
        symbol0, symbol1 = pool.split("-")[0].split("/")
        super().__init__({symbol0: Decimal(dollars), symbol1: Decimal(tokens)}, "Provider")
        self.pool, self.width = pool, width
        self.tick_range: tuple[int, int] | None = None
        self.fees: tuple[Decimal, Decimal] = (Decimal(0), Decimal(0))

    def policy(self, obs: UniV3Obs, last: bool) -> list[BaseAction]:
        if self.tick_range is None:
            tick, spacing = obs.slot0(self.pool)[1], obs.tick_spacing(self.pool)
            centre = tick - tick % spacing
            self.tick_range = (centre - self.width * spacing, centre + self.width * spacing)
            amounts = tuple(self.quantity(token) for token in obs.pool_tokens(self.pool))
            return [UniV3Quote(self, self.pool, amounts, self.tick_range)]
        if not last:
            return []
        position = self.position(obs)
        self.fees = position["uncollected_fees"]
        held = position["real_quantities"]
        return [
            UniV3Collect(self, self.pool, EVERYTHING, self.tick_range),
            UniV3Quote(self, self.pool, (-held[0], -held[1]), self.tick_range),
            UniV3Collect(self, self.pool, EVERYTHING, self.tick_range),
        ]

    def position(self, obs: UniV3Obs) -> dict[str, Any]:
        (token_id,) = self.erc721_portfolio()["UNI-V3-POS"]
        return obs.nft_positions(token_id)

    def reward(self, obs: BaseObs) -> float:
        return 0.0


class Trader(BaseAgent):
    """Bets that the price returns to its moving average: buys below it and sells above it."""

    def __init__(self, pool: str, dollars: int, tokens: int, size: Decimal) -> None:
        symbol0, symbol1 = pool.split("-")[0].split("/")
        super().__init__({symbol0: Decimal(dollars), symbol1: Decimal(tokens)}, "Trader")
        self.pool, self.size = pool, size
        self.average: Decimal | None = None
        self.trades: list[tuple[int, Decimal, bool]] = []  # block, price, whether it bought

    def policy(self, obs: UniV3Obs, price: Decimal) -> list[BaseAction]:
        self.average = price if self.average is None else self.average * 99 / 100 + price / 100
        gap = price / self.average - 1
        if abs(gap) < Decimal("0.0015") or (self.trades and obs.block - self.trades[-1][0] < 25):
            return []
        buys = gap < 0
        dollar, other = obs.pool_tokens(self.pool)
        # Token0 is the dollar: pay dollars to buy, or pay the other token to sell, while they last.
        if buys:
            quantities = (min(self.size * price, self.quantity(dollar)), Decimal(0))
        else:
            quantities = (Decimal(0), min(self.size, self.quantity(other)))
        if not any(quantities):
            return []
        self.trades.append((obs.block, price, buys))
        return [UniV3Trade(self, self.pool, quantities)]

    def reward(self, obs: BaseObs) -> float:
        return 0.0


# Both agents keep the pool they act in.
Agent = Provider | Trader


@dataclass
class Ledger:
    """What each agent is worth in dollars as the blocks go by, and what its first tokens are."""

    blocks: list[int] = field(default_factory=list)
    prices: list[Decimal] = field(default_factory=list)
    values: dict[str, list[Decimal]] = field(default_factory=dict)
    held: dict[str, list[Decimal]] = field(default_factory=dict)

    def record(self, block: int, price: Decimal, agents: list[Agent], obs: UniV3Obs) -> None:
        self.blocks.append(block)
        self.prices.append(price)
        for agent in agents:
            self.values.setdefault(agent.name, []).append(value(agent, obs, price))
            dollar, other = obs.pool_tokens(agent.pool)
            first = agent.initial_portfolio
            self.held.setdefault(agent.name, []).append(first[dollar] + first[other] * price)

    def gain(self, name: str) -> list[Decimal]:
        """Over holding the first tokens."""
        return [now - hold for now, hold in zip(self.values[name], self.held[name], strict=True)]


def value(agent: Agent, obs: UniV3Obs, price: Decimal) -> Decimal:
    """Tokens held, in positions and owed as fees, with token1 at `price` dollars."""
    holdings = dict(agent.erc20_portfolio())
    for token, amount in obs.lp_portfolio(agent.erc721_portfolio().get("UNI-V3-POS", [])).items():
        holdings[token] = holdings.get(token, Decimal(0)) + amount
    dollar, other = obs.pool_tokens(agent.pool)
    return holdings.get(dollar, Decimal(0)) + holdings.get(other, Decimal(0)) * price


def backtest(pool: str, dates: tuple[datetime, datetime]) -> tuple[Ledger, Provider, Trader]:
    provider = Provider(pool, dollars=100_000, tokens=50, width=30)
    trader = Trader(pool, dollars=100_000, tokens=50, size=Decimal(5))
    env = UniV3Env([provider, trader], dates, [pool], backend_type="local")
    ledger = Ledger()
    try:
        obs = env.reset()
        first, last = (closest_block_lt(date) for date in dates)
        dollar, other = obs.pool_tokens(pool)
        for block in tqdm(env.iter_block(), total=last - first + 1, desc="Backtest", unit="block"):
            price = obs.price(other, dollar, pool)
            if (block - first) % 60 == 0:
                ledger.record(block, price, [provider, trader], obs)
            actions = provider.policy(obs, block == last) + trader.policy(obs, price)
            env.step(actions + env.market_actions(actions))
        ledger.record(last, obs.price(other, dollar, pool), [provider, trader], obs)
    finally:
        env.disconnect()
    return ledger, provider, trader


def report(ledger: Ledger, provider: Provider, trader: Trader) -> None:
    price = ledger.prices[-1]
    print(f"{other_token(provider)} went from {ledger.prices[0]:,.2f} to {price:,.2f} dollars.")
    for agent in (provider, trader):
        start, end = ledger.values[agent.name][0], ledger.values[agent.name][-1]
        gain = ledger.gain(agent.name)[-1]
        print(
            f"{agent.name:>9}: worth {start:,.2f} dollars at the start and {end:,.2f} at the end, "
            f"{gain:+,.2f} against holding its first tokens."
        )
    fee0, fee1 = provider.fees
    print(
        f"{'':>9}  The provider earned fees of {fee0:,.2f} {dollar_token(provider)} and "
        f"{fee1:.6f} {other_token(provider)}, worth {fee0 + fee1 * price:,.2f} dollars."
    )
    print(f"{'':>9}  The trader traded {len(trader.trades)} times.")


def chart(ledger: Ledger, provider: Provider, trader: Trader, path: str, note: str) -> None:
    figure, (top, bottom) = pyplot.subplots(2, 1, sharex=True, figsize=(10, 7))
    hours = [(block - ledger.blocks[0]) * 12 / 3600 for block in ledger.blocks]
    top.plot(hours, [float(p) for p in ledger.prices], color="black", linewidth=1)
    lower, upper = provider.tick_range or (0, 0)
    # The pool prices token1 in token0: a lower tick is a higher dollar price.
    scale = Decimal(10) ** (18 - 6)
    top.axhspan(
        float(scale / Decimal("1.0001") ** upper),
        float(scale / Decimal("1.0001") ** lower),
        color="tab:blue",
        alpha=0.12,
        label="provider's range",
    )
    for block, price, buys in trader.trades:
        top.scatter(
            (block - ledger.blocks[0]) * 12 / 3600,
            float(price),
            s=14,
            zorder=3,
            color="tab:green" if buys else "tab:red",
            marker="^" if buys else "v",
        )
    top.set_ylabel(f"{other_token(provider)} in dollars")
    top.legend(loc="upper left")
    for agent in (provider, trader):
        bottom.plot(hours, [float(gain) for gain in ledger.gain(agent.name)], label=agent.name)
    bottom.axhline(0, color="grey", linewidth=0.5)
    bottom.set_ylabel("dollars gained over holding")
    bottom.set_xlabel("hours")
    bottom.legend(loc="upper left")
    run = ledger.blocks[-1] - ledger.blocks[0] + 1 if ledger.blocks else 0  # the first and the last
    title = f"{provider.pool}, {run:,} blocks"
    figure.suptitle(f"{title}\n{note}" if note else title)
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def dollar_token(agent: Provider) -> str:
    return agent.pool.split("-")[0].split("/")[0]


def other_token(agent: Provider) -> str:
    return agent.pool.split("-")[0].split("/")[1]


def main() -> None:
    try:
        start, end = (
            datetime.fromisoformat(os.environ[name]) for name in ("BACKTEST_START", "BACKTEST_END")
        )
    except KeyError as missing:
        sys.exit(f"Set {missing.args[0]} to a date, such as 2023-06-17T00:00:00+00:00.")
    pool = os.environ.get("BACKTEST_POOL", "USDC/WETH-0.05")
    note = os.environ.get("HISTORY_NOTE", "")
    if note:
        print(f"History: {note}")

    ledger, provider, trader = backtest(pool, (start, end))
    report(ledger, provider, trader)
    path = os.environ.get("BACKTEST_CHART", "backtest.png")
    chart(ledger, provider, trader, path, note)
    print(f"The chart is in {path}.")


if __name__ == "__main__":
    main()

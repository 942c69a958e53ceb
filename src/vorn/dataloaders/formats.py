"""Recorded events. Amounts are raw, token0 first, as the pool emitted them."""

from dataclasses import dataclass
from datetime import datetime


@dataclass(kw_only=True, slots=True)
class Event:
    """Something that happened to a pool; `action` is the name of the contract's event."""

    date: datetime
    block: int
    log_index: int
    action: str
    pool: str
    gas: int | None = None
    gas_price: int | None = None


@dataclass(kw_only=True, slots=True)
class UniV3Initialize(Event):
    """A pool got its first price."""

    sqrt_priceX96: int
    tick: int


@dataclass(kw_only=True, slots=True)
class UniV3Swap(Event):
    """A trade: the positive quantity went into the pool, the negative one came out."""

    quantities: list[int]


@dataclass(kw_only=True, slots=True)
class UniV3Collect(Event):
    """A position's fees and freed tokens were paid out."""

    quantities: list[int]
    tick_range: list[int]


@dataclass(kw_only=True, slots=True)
class _LiquidityChange(Event):
    quantities: list[int]
    tick_range: list[int]
    liquidity: int
    owner: str


@dataclass(kw_only=True, slots=True)
class UniV3Mint(_LiquidityChange):
    """Liquidity was added."""


@dataclass(kw_only=True, slots=True)
class UniV3Burn(_LiquidityChange):
    """Liquidity was removed. Its quantities are not negative."""

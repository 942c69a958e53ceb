"""The actions of the Uniswap V3 environment.

Quantities are in token units, token0 first. A positive one is paid into the pool, a negative one
is taken out of it. `gas` is a limit and `gas_price` is in wei; without a price an action costs no
ether.

`encode` numbers an agent by its id and a pool by its place in `obs.pools`.
"""

from collections.abc import Sequence
from dataclasses import dataclass
from decimal import Decimal
from typing import Any, cast

from vorn.actions.quillet import BaseAction
from vorn.network.constants import ZERO_ADDRESS
from vorn.observations import BaseObs
from vorn.observations.uniswapV3 import UniV3Obs


@dataclass
class _PoolAction(BaseAction):
    pool: str
    quantities: Sequence[Decimal]

    def encode(self, obs: BaseObs) -> dict[str, Any]:
        return {
            "agent": self.agent.id,
            "pool": cast(UniV3Obs, obs).pools.index(self.pool),
            "quantity0": self.quantities[0],
            "quantity1": self.quantities[1],
        }


@dataclass
class _PositionAction(_PoolAction):
    tick_range: Sequence[int]

    def encode(self, obs: BaseObs) -> dict[str, Any]:
        lower, upper = self.tick_range
        return super().encode(obs) | {"tick_lower": lower, "tick_upper": upper}


@dataclass
class UniV3Trade(_PoolAction):
    """A swap: (x, 0) sells exactly x of token0, (-x, 0) buys exactly x, and likewise for token1.

    `price_limit` is the raw price, token1 per token0 in their smallest units, at which it stops:
    a number as the quantities are.
    """

    price_limit: Decimal | int | float | None = None
    gas: int | None = None
    gas_price: int | None = None

    def encode(self, obs: BaseObs) -> dict[str, Any]:
        return super().encode(obs) | {"price_limit": self.price_limit or 0}


@dataclass
class UniV3Quote(_PositionAction):
    """Adds liquidity to a tick range (quantities positive) or removes it (negative).

    A removal takes `liquidity` if that is given, else what the quantities stand for. It only frees
    the tokens: `UniV3Collect` pays them out. `owner` is for replayed history.
    """

    liquidity: int = -1
    owner: str = ZERO_ADDRESS
    gas: int | None = None
    gas_price: int | None = None

    def encode(self, obs: BaseObs) -> dict[str, Any]:
        return super().encode(obs) | {"liquidity": self.liquidity}


@dataclass
class UniV3Collect(_PositionAction):
    """Pays out a position's fees and freed tokens, at most the quantities."""

    gas: int | None = None
    gas_price: int | None = None


@dataclass
class UniV3SetFeeProtocol(_PoolAction):
    """Sets the protocol's share of each token's fees: the quantities are 0, or 1/4 to 1/10."""

    gas: int | None = None
    gas_price: int | None = None

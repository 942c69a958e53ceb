"""The actions of the Aave V3 environment.

Amounts are in token units. `gas_price` is reported to the observation but not charged.

`encode` numbers an agent by its id, a token by its place in `obs.tokens()`, and a mode as the Pool
does: 1 for stable, 2 for variable.
"""

from dataclasses import dataclass, field, fields
from decimal import Decimal
from typing import Any, Literal

from vorn.actions.quillet import BaseAction
from vorn.observations import BaseObs

Mode = Literal["stable", "variable"]


@dataclass
class _AaveAction(BaseAction):
    gas_price: int | None = field(default=None, kw_only=True)

    def encode(self, obs: BaseObs) -> dict[str, Any]:
        names = [each.name for each in fields(self) if each.name != "gas_price"]
        return {name: _as_number(name, getattr(self, name), obs) for name in names}


def _as_number(name: str, value: Any, obs: BaseObs) -> Any:
    match name:
        case "agent":
            return value.id
        case "token_name" | "collateral" | "debt":
            return obs.tokens().index(value)
        case "mode":
            return 1 if value == "stable" else 2
        case "user":
            return int(value, 16)
    return value


@dataclass
class AAVEv3Supply(_AaveAction):
    """Deposits collateral."""

    token_name: str
    amount: Decimal


@dataclass
class AAVEv3Withdraw(_AaveAction):
    """Takes back part of a deposit."""

    token_name: str
    amount: Decimal


@dataclass
class AAVEv3WithdrawAll(_AaveAction):
    """Takes back the whole deposit of one token, with its interest."""

    token_name: str


@dataclass
class AAVEv3Borrow(_AaveAction):
    """Borrows against the agent's collateral."""

    token_name: str
    amount: Decimal
    mode: Mode = "variable"


@dataclass
class AAVEv3BorrowToHealthFactor(_AaveAction):
    """Borrows until loan-to-value times collateral over debt has fallen to `factor`."""

    token_name: str
    factor: float
    mode: Mode = "variable"


@dataclass
class AAVEv3Repay(_AaveAction):
    """Pays back part of a debt."""

    token_name: str
    amount: Decimal
    mode: Mode = "variable"


@dataclass
class AAVEv3RepayAll(_AaveAction):
    """Pays back the whole debt in one token and mode, with its interest."""

    token_name: str
    mode: Mode = "variable"


@dataclass
class AAVEv3RepayToHealthFactor(_AaveAction):
    """Repays until loan-to-value times collateral over debt has risen to `factor`."""

    token_name: str
    factor: float
    mode: Mode = "variable"


@dataclass
class AAVEv3FullLiquidation(_AaveAction):
    """Covers as much of `user`'s debt as the Pool allows, in exchange for collateral."""

    collateral: str
    debt: str
    user: str

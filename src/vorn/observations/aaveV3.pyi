"""The observation of an Aave V3 market."""

from dataclasses import dataclass
from decimal import Decimal

from vorn import money as money
from vorn.config.config import Config
from vorn.observations.base_observation import BaseObs

cfg: Config

@dataclass
class UserAccountData:
    """An account's standing with the Pool: three amounts in units of one token, two fractions, and
    the health factor, below 1 of which it can be liquidated."""

    totalCollateral: Decimal
    totalDebt: Decimal
    availableBorrows: Decimal
    currentLiquidationThreshold: Decimal
    ltv: Decimal
    healthFactor: Decimal
    def __init__(
        self,
        totalCollateral: Decimal,
        totalDebt: Decimal,
        availableBorrows: Decimal,
        currentLiquidationThreshold: Decimal,
        ltv: Decimal,
        healthFactor: Decimal,
    ) -> None: ...
    def __repr__(self): ...
    def __eq__(self, other): ...

class AAVEv3Obs(BaseObs):
    """A view of the Aave V3 market."""
    def tokens(self) -> list: ...
    def get_user_account_data(self, address: str, token_name: str) -> UserAccountData: ...

"""The market model of Aave V3."""

from vorn.market_models.base_model import NoMarket

class AaveV3DefaultModel(NoMarket):
    """No actions: the oracle's recorded prices carry the market."""

    ...

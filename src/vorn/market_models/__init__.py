"""What the rest of the market does in each block."""

from vorn.market_models.base_model import BaseMarketModel, NoMarket

__all__ = ["BaseMarketModel", "NoMarket"]

"""The accounts that act in a simulation."""

from vorn.agents.market_agent import MarketAgent
from vorn.agents.tamsel import BaseAgent

__all__ = ["BaseAgent", "MarketAgent"]

"""The base class of all market models, and the market that does nothing."""

from abc import ABC, abstractmethod
from collections.abc import Sequence

from vorn.actions.quillet import BaseAction
from vorn.agents.tamsel import BaseAgent
from vorn.observations.base_observation import BaseObs

class BaseMarketModel(ABC):
    """Makes the market agent's actions."""
    def __init__(self, market_agent: BaseAgent) -> None: ...
    @abstractmethod
    def predict(self, obs: BaseObs, agents_actions: Sequence[BaseAction]) -> list[BaseAction]: ...

class NoMarket(BaseMarketModel):
    """A market in which only the agents act."""
    def predict(self, obs: BaseObs | None, agents_actions: Sequence) -> list: ...

"""The market model of Uniswap V3."""

from collections.abc import Sequence

from vorn import money as money
from vorn.actions.quillet import BaseAction
from vorn.actions.uniswapV3 import UniV3Quote as UniV3Quote
from vorn.actions.uniswapV3 import UniV3Trade as UniV3Trade
from vorn.agents.tamsel import BaseAgent
from vorn.dataloaders.formats import UniV3Burn as UniV3Burn
from vorn.dataloaders.formats import UniV3Mint as UniV3Mint
from vorn.dataloaders.formats import UniV3Swap as UniV3Swap
from vorn.market_models.base_model import BaseMarketModel
from vorn.observations.base_observation import BaseObs

class UniV3ReplayModel(BaseMarketModel):
    """A market that does what history did, whatever the agents do."""
    def __init__(self, market_agent: BaseAgent, replay_events: Sequence) -> None: ...
    def predict(self, obs: BaseObs, agents_actions: Sequence[BaseAction]) -> list[BaseAction]: ...

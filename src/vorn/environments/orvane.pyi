"""The simulation loop that every protocol's environment inherits."""

from abc import ABC, abstractmethod
from collections.abc import Generator, Sequence
from datetime import datetime
from typing import Any

import numpy as np
import numpy.typing as npt

from vorn.actions.quillet import BaseAction as BaseAction
from vorn.agents.market_agent import MarketAgent as MarketAgent
from vorn.agents.tamsel import BaseAgent as BaseAgent
from vorn.common import logger as logger
from vorn.market_models.base_model import BaseMarketModel as BaseMarketModel
from vorn.network import block_date as block_date
from vorn.network.backends import BaseBackend
from vorn.network.backends import ForkedBackend as ForkedBackend
from vorn.network.backends import LiveBackend as LiveBackend
from vorn.network.backends import LocalBackend as LocalBackend
from vorn.observations.base_observation import BaseObs

OFF_CHAIN_OBS: tuple

class BaseEnvironment(ABC):
    """A protocol, its agents and their chain.

    Call `reset`; then, for each block of `iter_block`, hand `step` the agents' actions joined with
    `market_actions`; and `disconnect` at the end. A protocol's environment supplies the five
    abstract operations, and sets `obs` and `market_model` in its constructor.
    """

    agents: list[BaseAgent]
    obs: BaseObs
    backend: BaseBackend
    market_model: BaseMarketModel | None
    date_range: tuple[datetime, datetime]
    rewards: npt.NDArray[np.float64]
    dones: npt.NDArray[np.float32]
    infos: dict[int, dict[str, Any]]
    def __init__(
        self,
        date_range: tuple,
        agents: list,
        backend_type: object | None = "forked",
        port: int | None = None,
        token_data: dict | None = None,
    ) -> None: ...
    def disconnect(self) -> None: ...
    @abstractmethod
    def setup_contracts_forked(self) -> list[str]: ...
    @abstractmethod
    def setup_contracts_local(self) -> list[str]: ...
    @abstractmethod
    def initialize_state(self) -> None: ...
    def reset(self) -> BaseObs: ...
    def _save_records(self) -> None: ...
    def _load_records(self) -> None: ...
    @abstractmethod
    def _contract_corrections(self) -> None: ...
    @abstractmethod
    def _step(self, actions: list[BaseAction]) -> None: ...
    def iter_block(self, batch_size: int = 0) -> Generator[int]: ...
    def market_actions(self, agents_actions: Sequence[BaseAction]) -> list[BaseAction]: ...
    def step(
        self, actions: Sequence[BaseAction]
    ) -> tuple[
        BaseObs, npt.NDArray[np.float64], npt.NDArray[np.float32], dict[int, dict[str, Any]]
    ]: ...

class _BlockWalk(Generator):
    """The blocks of a date range."""
    def send(self, value: object | None) -> object: ...
    def throw(self, typ: object, val: object | None = None, tb: object | None = None) -> None: ...

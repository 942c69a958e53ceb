"""Base action classes for all environments."""

from dataclasses import dataclass
from typing import Any

from vorn.agents.tamsel import BaseAgent
from vorn.observations.base_observation import BaseObs

@dataclass
class BaseAction:
    """Base action class for all environments.

    :param agent: The agent executing the action.
    """

    agent: BaseAgent
    def encode(self, obs: BaseObs) -> dict[str, Any]: ...
    def __eq__(self, other): ...

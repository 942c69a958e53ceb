"""The base class of all loaders."""

from abc import ABC, abstractmethod
from collections.abc import Sequence
from typing import Any

class BaseLoader(ABC):
    """Reads the recorded history of a date range."""
    def __init__(
        self,
        env_name: str,
        date_range: Sequence,
        pools: list | None = None,
        file_paths: list | None = None,
    ) -> None: ...
    @abstractmethod
    def _load_data(self) -> Any: ...

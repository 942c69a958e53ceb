"""The base class of all loaders."""

from abc import ABC, abstractmethod
from collections.abc import Sequence
from typing import Any

class BaseLoader(ABC):
    """Reads the recorded history of a date range.

    A warehouse that cannot be reached, or keeps failing, is tried for `PATIENCE` seconds, and a
    request to start a query or to log in waits `TIMEOUT` seconds for an answer; a query that the
    warehouse runs is waited for as long as it takes.
    """

    PATIENCE: int
    TIMEOUT: int
    def __init__(
        self,
        env_name: str,
        date_range: Sequence,
        pools: list | None = None,
        file_paths: list | None = None,
    ) -> None: ...
    @abstractmethod
    def _load_data(self) -> Any: ...

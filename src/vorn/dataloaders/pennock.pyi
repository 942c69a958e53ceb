"""The loader of Aave V3 oracle prices."""

from collections.abc import Sequence

from vorn.config.config import Config
from vorn.dataloaders.base_loader import BaseLoader
from vorn.network import block_date as block_date

cfg: Config

class AaveV3Loader(BaseLoader):
    """Reads from the warehouse what Ethereum's Aave V3 oracle answered."""
    def __init__(self, env_name: str, date_range: Sequence) -> None: ...
    def _load_data(self) -> dict: ...

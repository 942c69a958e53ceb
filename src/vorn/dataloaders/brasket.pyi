"""The loader of Uniswap V3 pool events."""

from collections.abc import Sequence

from vorn.config.config import Config
from vorn.dataloaders.base_loader import BaseLoader
from vorn.dataloaders.formats import Event as Event
from vorn.dataloaders.formats import UniV3Burn as UniV3Burn
from vorn.dataloaders.formats import UniV3Collect as UniV3Collect
from vorn.dataloaders.formats import UniV3Initialize as UniV3Initialize
from vorn.dataloaders.formats import UniV3Mint as UniV3Mint
from vorn.dataloaders.formats import UniV3Swap as UniV3Swap
from vorn.network import block_date as block_date

cfg: Config

class UniV3Loader(BaseLoader):
    """Reads pool events from the warehouse."""
    def __init__(self, env_name: str, date_range: Sequence, pools: list) -> None: ...
    def _load_data(self, subset: list | None = None) -> list: ...

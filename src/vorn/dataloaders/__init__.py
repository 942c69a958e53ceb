"""Recorded history, read from the warehouse."""

from vorn.dataloaders.base_loader import BaseLoader
from vorn.dataloaders.brasket import UniV3Loader
from vorn.dataloaders.errors import WarehouseError
from vorn.dataloaders.pennock import AaveV3Loader

__all__ = ["AaveV3Loader", "BaseLoader", "UniV3Loader", "WarehouseError"]

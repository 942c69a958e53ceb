"""The common type of the three backends."""

from vorn.network.backends import BaseBackend

__all__ = ["BaseBackend"]

"""What an agent can do in a block."""

from vorn.actions.quillet import BaseAction

__all__ = ["BaseAction"]

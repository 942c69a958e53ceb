"""What agents and their policies can see of a protocol."""

from vorn.observations.base_observation import BaseObs

__all__ = ["BaseObs"]

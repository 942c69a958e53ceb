"""The process-wide configuration, `cfg`, read once when this package loads."""

from vorn.config import _caller as _caller
from vorn.config import config as config
from vorn.config import deployments as deployments
from vorn.config.config import Config
from vorn.config.config import load_cfg as load_cfg

cfg: Config

"""The configuration's records, and the functions that read them."""

from dataclasses import dataclass
from pathlib import PosixPath

DATA_DIR: PosixPath

@dataclass
class NetworkConfig:
    """The chain, its node, and what is known of its contracts."""

    chain: str
    rpc_url: str
    deployments: dict
    abis: dict
    bytecodes: dict
    creation_codes: dict
    def __init__(
        self,
        chain: str,
        rpc_url: str,
        deployments: dict,
        abis: dict,
        bytecodes: dict,
        creation_codes: dict,
    ) -> None: ...
    def __repr__(self): ...
    def __eq__(self, other): ...

@dataclass
class LogConfig:
    """The value of `LOG_LEVEL`, if it is set."""

    log_level: str
    def __init__(self, log_level: str) -> None: ...
    def __repr__(self): ...
    def __eq__(self, other): ...

@dataclass
class Config:
    """The whole configuration."""

    network: NetworkConfig
    log: LogConfig
    def __init__(self, network: NetworkConfig, log: LogConfig) -> None: ...
    def __repr__(self): ...
    def __eq__(self, other): ...

def _list_files_in_subdirectories(directory: str) -> list: ...
def load_abis() -> dict: ...
def load_bytecodes() -> dict: ...
def load_creation_codes() -> dict: ...
def load_network_cfg() -> object: ...
def load_log_cfg() -> object: ...
def load_cfg() -> object: ...

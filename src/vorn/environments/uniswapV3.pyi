"""The Uniswap V3 environment."""

from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from enum import Enum
from typing import Any

import numpy as np
import numpy.typing as npt
from web3.types import TxReceipt

from vorn import money as money
from vorn.actions.quillet import BaseAction as BaseAction
from vorn.actions.uniswapV3 import UniV3Collect as UniV3Collect
from vorn.actions.uniswapV3 import UniV3Quote as UniV3Quote
from vorn.actions.uniswapV3 import UniV3SetFeeProtocol as UniV3SetFeeProtocol
from vorn.actions.uniswapV3 import UniV3Trade as UniV3Trade
from vorn.agents.tamsel import BaseAgent
from vorn.common import logger as logger
from vorn.common import utils as utils
from vorn.config.config import Config
from vorn.dataloaders.base_loader import BaseLoader as BaseLoader
from vorn.dataloaders.brasket import UniV3Loader as UniV3Loader
from vorn.environments.orvane import BaseEnvironment
from vorn.market_models.base_model import NoMarket as NoMarket
from vorn.market_models.uniswapV3 import UniV3ReplayModel as UniV3ReplayModel
from vorn.network.backends import BaseBackend as BaseBackend
from vorn.observations.base_observation import BaseObs as BaseObs
from vorn.observations.uniswapV3 import UniV3Obs as UniV3Obs
from vorn.observations.uniswapV3 import batch_get_real_quantities as batch_get_real_quantities
from vorn.observations.uniswapV3 import batch_get_virtual_quantities as batch_get_virtual_quantities
from vorn.observations.uniswapV3 import get_liquidity as get_liquidity
from vorn.observations.uniswapV3 import get_liquidity0 as get_liquidity0
from vorn.observations.uniswapV3 import get_liquidity1 as get_liquidity1
from vorn.observations.uniswapV3 import get_pool_fee as get_pool_fee
from vorn.observations.uniswapV3 import get_quantity0_delta as get_quantity0_delta
from vorn.observations.uniswapV3 import get_quantity1_delta as get_quantity1_delta
from vorn.observations.uniswapV3 import get_real_quantities as get_real_quantities
from vorn.observations.uniswapV3 import get_real_quantity0 as get_real_quantity0
from vorn.observations.uniswapV3 import get_real_quantity1 as get_real_quantity1
from vorn.observations.uniswapV3 import get_virtual_quantities as get_virtual_quantities
from vorn.observations.uniswapV3 import price_to_active_tick as price_to_active_tick
from vorn.observations.uniswapV3 import price_to_sqrt_priceX96 as price_to_sqrt_priceX96
from vorn.observations.uniswapV3 import price_to_tick as price_to_tick
from vorn.observations.uniswapV3 import price_to_tick_range as price_to_tick_range
from vorn.observations.uniswapV3 import price_wrt_range as price_wrt_range
from vorn.observations.uniswapV3 import sqrt_priceX96_to_price as sqrt_priceX96_to_price
from vorn.observations.uniswapV3 import sqrt_priceX96_to_tick as sqrt_priceX96_to_tick
from vorn.observations.uniswapV3 import sqrt_priceX96_to_tick_range as sqrt_priceX96_to_tick_range
from vorn.observations.uniswapV3 import tick_to_sqrt_priceX96 as tick_to_sqrt_priceX96
from vorn.validations.lumbrel import validate_lumbrel as validate_lumbrel

cfg: Config
MAX_UINT256: int
ZERO_ADDRESS: str
MAX_UINT128: int

class UniV3Env(BaseEnvironment):
    """Uniswap V3 pools, in which agents act while recorded history replays around them."""

    obs: UniV3Obs
    pools: list[str]
    def reset(self) -> UniV3Obs: ...
    def step(
        self, actions: Sequence[BaseAction]
    ) -> tuple[
        UniV3Obs, npt.NDArray[np.float64], npt.NDArray[np.float32], dict[int, dict[str, Any]]
    ]: ...
    POOL_SIZE: int
    MAX_SQRT_RATIO: int
    MIN_SQRT_RATIO: int
    MAX_TICK: int
    MIN_TICK: int
    def __init__(
        self,
        agents: list,
        date_range: tuple,
        pools: list,
        market_impact: object | None = "replay",
        backend_type: object | None = "forked",
        dataloader: object | None = "auto",
        port: int | None = None,
        token_data: dict | None = None,
    ) -> None: ...
    def setup_contracts_local(self) -> list: ...
    def setup_contracts_forked(self) -> list: ...
    def _contract_corrections(self) -> None: ...
    def initialize_state(self) -> None: ...
    def _has_position(self, agent: BaseAgent, pool: str, tick_range: Sequence) -> object: ...
    def _save_records(self) -> None: ...
    def _load_records(self) -> None: ...
    def _mint(
        self,
        from_agent: BaseAgent,
        pool: str,
        quote: Sequence,
        tick_range: Sequence,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _increase_liquidity(
        self,
        from_agent: BaseAgent,
        pool: str,
        token_id: int,
        quote: Sequence,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _decrease_liquidity(
        self,
        from_agent: BaseAgent,
        pool: str,
        token_id: int,
        quote: Sequence,
        liquidity: int = -1,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _burn(
        self,
        from_agent: BaseAgent,
        token_id: int,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _UniV3Env__burn(
        self, pool: str, liquidity: int, tick_range: Sequence, owner: str, gas: int | None = None
    ) -> TxReceipt | None: ...
    def _has_liquid_position(
        self, agent: BaseAgent, pool: str, quote: Sequence, liquidity: int, tick_range: Sequence
    ) -> object: ...
    def _quote(
        self,
        from_agent: BaseAgent,
        pool: str,
        quote: Sequence,
        tick_range: Sequence,
        gas: int | None = None,
        gas_price: int | None = None,
        liquidity: int = -1,
        owner: str = "0x0000000000000000000000000000000000000000",
    ) -> object: ...
    def _setup_trade_in(
        self,
        from_agent: BaseAgent,
        fee: int,
        token_in: str,
        quantity_in: int,
        token_out: str,
        sqrt_price_limitX96: int,
    ) -> tuple: ...
    def _setup_trade_out(
        self,
        from_agent: BaseAgent,
        fee: int,
        token_in: str,
        quantity_out: int,
        token_out: str,
        sqrt_price_limitX96: int,
    ) -> tuple: ...
    def _trade(
        self,
        from_agent: BaseAgent,
        pool: str,
        trade: Sequence,
        sqrt_price_limitX96: int | None = None,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt | None: ...
    def _collect(
        self,
        from_agent: BaseAgent,
        pool: str,
        collect: Sequence,
        tick_range: Sequence,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _set_fee_protocol(
        self, pool: str, fees: Sequence, gas: int | None = None, gas_price: int | None = None
    ) -> TxReceipt: ...
    def _step(self, actions: Iterable) -> None: ...

class UniV3MarketModelType(Enum):
    """The choices of `market_impact`."""

    NO_MARKET = "no_market"
    REPLAY = "replay"

def _create_lp_liquidities(quotes: Iterable) -> dict: ...
def _create_tick_liquidity(lp_liquidities: Mapping, tick_spacing: int) -> dict: ...
def _get_min_tick(sqrt_priceX96: int, liquidity_map: Mapping) -> int: ...
def _get_max_tick(sqrt_priceX96: int, liquidity_map: Mapping) -> int: ...

@dataclass
class _PoolInitState:
    """A pool's state on the real chain at the start block."""

    sqrt_priceX96: int
    tick: int
    liquidity: int
    def __init__(self, sqrt_priceX96: int, tick: int, liquidity: int) -> None: ...
    def __repr__(self): ...
    def __eq__(self, other): ...

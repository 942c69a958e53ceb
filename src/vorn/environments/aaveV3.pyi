"""Simulation environement for AAVEv3."""

from collections.abc import Iterable
from enum import Enum

from web3.types import TxReceipt

from vorn import money as money
from vorn.actions.aaveV3 import AAVEv3Borrow as AAVEv3Borrow
from vorn.actions.aaveV3 import AAVEv3BorrowToHealthFactor as AAVEv3BorrowToHealthFactor
from vorn.actions.aaveV3 import AAVEv3FullLiquidation as AAVEv3FullLiquidation
from vorn.actions.aaveV3 import AAVEv3Repay as AAVEv3Repay
from vorn.actions.aaveV3 import AAVEv3RepayAll as AAVEv3RepayAll
from vorn.actions.aaveV3 import AAVEv3RepayToHealthFactor as AAVEv3RepayToHealthFactor
from vorn.actions.aaveV3 import AAVEv3Supply as AAVEv3Supply
from vorn.actions.aaveV3 import AAVEv3Withdraw as AAVEv3Withdraw
from vorn.actions.aaveV3 import AAVEv3WithdrawAll as AAVEv3WithdrawAll
from vorn.actions.quillet import BaseAction as BaseAction
from vorn.agents.tamsel import BaseAgent
from vorn.common import logger as logger
from vorn.common import utils as utils
from vorn.config.config import Config
from vorn.dataloaders.pennock import AaveV3Loader as AaveV3Loader
from vorn.environments.orvane import BaseEnvironment
from vorn.market_models.aaveV3 import AaveV3DefaultModel as AaveV3DefaultModel
from vorn.money.format import to_machine_format as to_machine_format
from vorn.network.backends import BaseBackend as BaseBackend
from vorn.observations.aaveV3 import AAVEv3Obs as AAVEv3Obs
from vorn.observations.aaveV3 import UserAccountData as UserAccountData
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

MAX_UINT256: int
cfg: Config
MAX_UINT128: int

class AaveV3MarketModelType(Enum):
    """The choices of `market_impact`."""

    DEFAULT = "default"

class AAVEv3Env(BaseEnvironment):
    """The AAVEv3Env environment models the AAVEv3Env system dynamics.

    Agents act on a fork of the real market, whose oracle follows the recorded prices.
    """

    obs: AAVEv3Obs
    def __init__(
        self,
        agents: list,
        date_range: tuple,
        backend_type: object | None = "forked",
        port: int | None = None,
        token_data: dict | None = None,
        market_impact: object | None = "default",
    ) -> None: ...
    def initialize_state(self) -> None: ...
    def setup_contracts_forked(self) -> list: ...
    def setup_contracts_local(self) -> list[str]: ...
    def _supply(
        self,
        from_agent: BaseAgent,
        token_name: str,
        amount: int,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _withdraw(
        self,
        token_name: str,
        amount: int,
        to: BaseAgent,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _withdraw_all(
        self, token_name: str, to: BaseAgent, gas: int | None = None, gas_price: int | None = None
    ) -> object: ...
    def _borrow(
        self,
        token_name: str,
        amount: int,
        mode: object | None,
        agent: BaseAgent,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _borrow_to_health_factor(
        self,
        token_name: str,
        factor: float,
        mode: object | None,
        agent: BaseAgent,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> object: ...
    def _repay(
        self,
        token_name: str,
        amount: int,
        mode: object | None,
        agent: BaseAgent,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _repay_all(
        self,
        token_name: str,
        mode: object | None,
        agent: BaseAgent,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> object: ...
    def _repay_to_health_factor(
        self,
        token_name: str,
        factor: float,
        mode: object | None,
        agent: BaseAgent,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> object: ...
    def _liquidation(
        self,
        collateral_name: str,
        debt_name: str,
        user_address: str,
        deptToCover: int,
        agent: BaseAgent,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _flash_loan_simple(
        self,
        agent: BaseAgent,
        receiverAddress: str,
        asset_name: str,
        amount: int,
        params: bytes = ...,
        referralCode: int = 0,
        gas: int | None = None,
        gas_price: int | None = None,
    ) -> TxReceipt: ...
    def _contract_corrections(self) -> None: ...
    def _step(self, actions: Iterable) -> None: ...

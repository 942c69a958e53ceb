"""The published Aave V3 contracts on an anvil node, at their Ethereum addresses."""

from __future__ import annotations

from dataclasses import dataclass
from functools import partial
from typing import Any, NamedTuple

from web3 import Web3
from web3.constants import ADDRESS_ZERO
from web3.contract import Contract

from sandbox.anvil import DEPLOYER, Anvil
from sandbox.artefacts import ETHEREUM, MAX_UINT256, address_of, deploy_token, published


class Risk(NamedTuple):
    """A reserve's terms as collateral, in basis points. A bonus of 10500 pays 5% on top."""

    ltv: int
    liquidation_threshold: int
    liquidation_bonus: int


RESERVES = {
    "WETH": Risk(8050, 8300, 10500),
    "USDC": Risk(7700, 8000, 10450),
    "WBTC": Risk(7300, 7800, 10500),
    "DAI": Risk(7700, 8000, 10400),
    "USDT": Risk(7400, 7600, 10450),
}
USD = 10**8
PRICES = {"WETH": 2000 * USD, "USDC": USD, "WBTC": 30_000 * USD, "DAI": USD, "USDT": USD}
FLASH_LOAN_PREMIUM = 5  # basis points

# Each reserve starts partly lent out, so that its interest rates are not zero.
SUPPLIED_VALUE = 3_000_000_000 * USD
BORROWED_PERCENT = 40
SUPPLIER = Web3.to_checksum_address(b"sandbox supplier".ljust(20, b"\0"))

_VARIABLE_RATE = 2
_RAY_PERCENT = 10**25
_RATE_STRATEGY_PERCENT = {
    "optimal usage": 80,
    "base variable rate": 0,
    "variable slope 1": 4,
    "variable slope 2": 75,
    "stable slope 1": 1,
    "stable slope 2": 75,
    "base stable rate offset": 1,
    "stable rate excess offset": 8,
    "optimal share of stable debt": 20,
}

_core = partial(published, "@aave/core-v3")
_periphery = partial(published, "@aave/periphery-v3")
_at = partial(address_of, "AaveV3")


@dataclass(frozen=True)
class Aave:
    """A market that `DEPLOYER` owns and administers."""

    provider: Contract
    pool: Contract
    configurator: Contract
    oracle: Contract
    tokens: dict[str, Contract]


def deploy_aave(anvil: Anvil) -> Aave:
    """Deploys the protocol, with `RESERVES` open for every kind of loan at `PRICES`."""
    tokens = {symbol: deploy_token(anvil, symbol) for symbol in RESERVES}
    provider = _deploy_provider(anvil)

    feeds = {symbol: _core("MockAggregator").create(anvil, PRICES[symbol]) for symbol in tokens}
    sources = ([token.address for token in tokens.values()], list(feeds.values()))
    oracle = _core("AaveOracle").deploy(
        anvil, provider.address, *sources, ADDRESS_ZERO, ADDRESS_ZERO, USD, at=_at("AaveOracle")
    )
    anvil.transact(provider, "setPriceOracle", oracle.address)

    _periphery("WalletBalanceProvider").create(anvil, at=_at("WalletBalanceProvider"))
    _periphery("UiPoolDataProviderV3").create(
        anvil, feeds["WETH"], feeds["WETH"], at=_at("UiPoolDataProviderV3")
    )

    pool = _core("Pool").attach(anvil, _at("Pool"))
    configurator = _core("PoolConfigurator").attach(anvil, _at("PoolConfigurator"))
    aave = Aave(provider, pool, configurator, oracle, tokens)
    _open_reserves(anvil, aave)
    _fill_reserves(anvil, aave)
    return aave


def _deploy_provider(anvil: Anvil) -> Contract:
    """The addresses provider, with the access list, pool and configurator that it points to."""
    provider = _core("PoolAddressesProvider").deploy(
        anvil, "Sandbox", DEPLOYER, at=_at("PoolAddressesProvider")
    )
    register = partial(anvil.transact, provider)
    register("setACLAdmin", DEPLOYER)
    acl = _core("ACLManager").deploy(anvil, provider.address)
    register("setACLManager", acl.address)
    anvil.transact(acl, "addPoolAdmin", DEPLOYER)

    # The provider creates the two proxies. In this order, they land where they did on Ethereum.
    register("setPoolImpl", _core("Pool").create(anvil, provider.address))
    register("setPoolConfiguratorImpl", _core("PoolConfigurator").create(anvil))
    data_provider = _core("AaveProtocolDataProvider").create(anvil, provider.address)
    register("setPoolDataProvider", data_provider)
    return provider


def _open_reserves(anvil: Anvil, aave: Aave) -> None:
    rates = [percent * _RAY_PERCENT for percent in _RATE_STRATEGY_PERCENT.values()]
    strategy = _core("DefaultReserveInterestRateStrategy")
    shared: dict[str, Any] = {
        "aTokenImpl": _core("AToken").create(anvil, aave.pool.address),
        "stableDebtTokenImpl": _core("StableDebtToken").create(anvil, aave.pool.address),
        "variableDebtTokenImpl": _core("VariableDebtToken").create(anvil, aave.pool.address),
        "interestRateStrategyAddress": strategy.create(anvil, aave.provider.address, *rates),
        "treasury": DEPLOYER,
        "incentivesController": ADDRESS_ZERO,
        "params": b"",
    }

    configure = partial(anvil.transact, aave.configurator)
    configure("updateFlashloanPremiumTotal", FLASH_LOAN_PREMIUM)
    for symbol, risk in RESERVES.items():
        asset = aave.tokens[symbol].address
        reserve = {"underlyingAsset": asset, "underlyingAssetDecimals": _decimals(symbol)}
        for kind in ("a", "stableDebt", "variableDebt"):
            reserve[f"{kind}TokenName"] = reserve[f"{kind}TokenSymbol"] = kind + symbol
        configure("initReserves", [shared | reserve])
        configure("configureReserveAsCollateral", asset, *risk)
        configure("setReserveBorrowing", asset, True)
        configure("setReserveStableRateBorrowing", asset, True)
        configure("setReserveFlashLoaning", asset, True)


def _fill_reserves(anvil: Anvil, aave: Aave) -> None:
    send = partial(anvil.transact, sender=SUPPLIER)
    for symbol, token in aave.tokens.items():
        supplied = SUPPLIED_VALUE * 10 ** _decimals(symbol) // PRICES[symbol]
        borrowed = supplied * BORROWED_PERCENT // 100
        send(token, "mint", SUPPLIER, supplied)
        send(token, "approve", aave.pool.address, MAX_UINT256)
        send(aave.pool, "supply", token.address, supplied, SUPPLIER, 0)
        send(aave.pool, "borrow", token.address, borrowed, _VARIABLE_RATE, 0, SUPPLIER)


def _decimals(symbol: str) -> int:
    return int(ETHEREUM["Tokens"][symbol]["decimals"])

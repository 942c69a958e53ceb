"""The published Uniswap V3 contracts on an anvil node, at their Ethereum addresses."""

from __future__ import annotations

from dataclasses import dataclass
from functools import partial
from typing import Any

from eth_abi.abi import decode
from web3 import Web3
from web3.contract import Contract

from sandbox.anvil import DEPLOYER, Anvil
from sandbox.artefacts import ETHEREUM, MAX_UINT256, address_of, compiled, deploy_token, published

MIN_SQRT_PRICE = 4295128739
MAX_SQRT_PRICE = 1461446703485210103287273052203988822378723970342

PROVIDER = Web3.to_checksum_address(b"sandbox provider".ljust(20, b"\0"))

_core = partial(published, "@uniswap/v3-core")
_periphery = partial(published, "@uniswap/v3-periphery")


@dataclass(frozen=True)
class Uniswap:
    """A deployment, and the means to build a market on it. Pools go by their table names."""

    anvil: Anvil
    factory: Contract
    router: Contract
    manager: Contract
    driver: Contract
    tokens: dict[str, Contract]
    pools: dict[str, Contract]

    def initialize(self, pool: str, sqrt_price: int) -> None:
        self.anvil.transact(self.pools[pool], "initialize", sqrt_price)

    def add_liquidity(
        self, pool: str, ticks: tuple[int, int], liquidity: int, owner: str | None = None
    ) -> None:
        """Adds exactly `liquidity`: in the pool under `owner`, or else as an NFT of `PROVIDER`."""
        if owner is None:
            self._open_position(pool, ticks, liquidity)
        else:
            address = self.pools[pool].address
            self.anvil.transact(self.driver, "mint", address, owner, *ticks, liquidity)

    def swap(
        self, pool: str, zero_for_one: bool, amount: int, limit: int | None = None
    ) -> tuple[int, int]:
        """Sells `amount` (buys, if negative) up to the square-root price `limit`.

        Returns the changes of the pool's two balances.
        """
        if limit is None:
            limit = MIN_SQRT_PRICE + 1 if zero_for_one else MAX_SQRT_PRICE - 1
        address = self.pools[pool].address
        receipt = self.anvil.transact(self.driver, "swap", address, zero_for_one, amount, limit)
        amount0, amount1 = decode(["int256", "int256"], _last_log_data(receipt))
        return amount0, amount1

    def _open_position(self, pool: str, ticks: tuple[int, int], liquidity: int) -> None:
        # The manager takes amounts, and few liquidities are the worth of whole amounts. So buy a
        # little too much and hand back the excess.
        entry = ETHEREUM["UniswapV3"][pool]
        tokens = [self.tokens[symbol] for symbol in entry["tokens"]]
        amounts = self.driver.functions.mint(
            self.pools[pool].address, PROVIDER, *ticks, liquidity + liquidity // 100 + 1
        ).call()
        for token, amount in zip(tokens, amounts, strict=True):
            self.anvil.transact(token, "mint", PROVIDER, amount)

        manage = partial(self.anvil.transact, self.manager, sender=PROVIDER)
        key = (tokens[0].address, tokens[1].address, entry["fee"])
        receipt = manage("mint", (*key, *ticks, *amounts, 0, 0, PROVIDER, MAX_UINT256))
        token_id = int(receipt["logs"][-1]["topics"][1], 16)
        (bought,) = decode(["uint128"], _last_log_data(receipt))
        if bought < liquidity:
            raise ValueError(f"the position manager cannot reach {liquidity} over {ticks}")
        if bought > liquidity:
            manage("decreaseLiquidity", (token_id, bought - liquidity, 0, 0, MAX_UINT256))
            manage("collect", (token_id, PROVIDER, 2**128 - 1, 2**128 - 1))


def deploy_uniswap(anvil: Anvil, pools: list[str]) -> Uniswap:
    """Deploys the protocol, `pools` (not yet initialised) and their tokens; `DEPLOYER` owns it."""
    at = partial(address_of, "UniswapV3")
    weth = address_of("Tokens", "WETH")

    factory = _core("UniswapV3Factory").deploy(anvil, at=at("Factory"))
    anvil.transact(factory, "enableFeeAmount", 100, 1, sender=DEPLOYER)
    router = _periphery("SwapRouter").deploy(anvil, factory.address, weth, at=at("SwapRouter"))
    descriptor = _periphery("NonfungibleTokenPositionDescriptor").create(anvil, weth)
    manager = _periphery("NonfungiblePositionManager").deploy(
        anvil, factory.address, weth, descriptor, at=at("NonfungiblePositionManager")
    )

    entries = [ETHEREUM["UniswapV3"][pool] for pool in pools]
    symbols = dict.fromkeys(symbol for entry in entries for symbol in entry["tokens"])
    tokens = {symbol: deploy_token(anvil, symbol) for symbol in symbols}
    for token in tokens.values():
        anvil.transact(token, "approve", manager.address, MAX_UINT256, sender=PROVIDER)
    for entry in entries:
        pair = [tokens[symbol].address for symbol in entry["tokens"]]
        anvil.transact(factory, "createPool", *pair, entry["fee"])

    driver = compiled("PoolDriver").deploy(anvil)
    contracts = {pool: _core("UniswapV3Pool").attach(anvil, at(pool)) for pool in pools}
    return Uniswap(anvil, factory, router, manager, driver, tokens, contracts)


def _last_log_data(receipt: dict[str, Any]) -> bytes:
    return bytes.fromhex(receipt["logs"][-1]["data"].removeprefix("0x"))

"""Look-ups in the configured chain's deployment table."""

import pytest

from vorn.config import cfg, deployments

ETHEREUM_POOLS = [
    "USDC/WETH-0.05",
    "USDC/WETH-0.3",
    "USDC/WETH-1",
    "WBTC/WETH-0.05",
    "WBTC/WETH-0.3",
    "WBTC/WETH-0.01",
    "WETH/USDT-0.05",
    "WETH/USDT-0.3",
    "DAI/WETH-0.3",
    "DAI/USDC-0.01",
    "DAI/USDC-0.05",
    "DAI/USDT-0.05",
    "USDC/USDT-0.01",
    "USDC/USDT-0.05",
    "UNI/WETH-0.3",
    "LINK/WETH-0.3",
]


@pytest.mark.parametrize("pool", ETHEREUM_POOLS)
def test_a_pool_s_tokens_and_their_entries(pool: str) -> None:
    token0, token1 = deployments.get_tokens("UniswapV3", pool)
    assert pool.startswith(f"{token0}/{token1}-")
    assert deployments.get_abi("UniswapV3", pool) in cfg.network.abis
    addresses = [deployments.get_address("Tokens", token) for token in (token0, token1)]
    assert int(addresses[0], 16) < int(addresses[1], 16)
    for token in (token0, token1):
        assert deployments.get_abi("Tokens", token) == "ERC20"
        assert isinstance(deployments.get_decimals(token), int)
        assert len(deployments.get_token_sources(token)) >= 2


@pytest.mark.parametrize(
    ("protocol", "name"),
    [
        ("Tokens", "ETH"),
        ("Tokens", "UNI-V3-POS"),
        ("UniswapV3", "Factory"),
        ("UniswapV3", "SwapRouter"),
        ("UniswapV3", "NonfungiblePositionManager"),
        ("AaveV3", "Pool"),
        ("AaveV3", "PoolConfigurator"),
        ("AaveV3", "PoolAddressesProvider"),
        ("AaveV3", "AaveOracle"),
        ("AaveV3", "WalletBalanceProvider"),
        ("AaveV3", "UiPoolDataProviderV3"),
    ],
)
def test_the_contracts_that_callers_name(protocol: str, name: str) -> None:
    entry = cfg.network.deployments["ethereum"][protocol][name]
    assert deployments.get_address(protocol, name) == entry["address"]
    assert deployments.get_abi(protocol, name) in cfg.network.abis


def test_a_miss_is_a_key_error() -> None:
    with pytest.raises(KeyError):
        deployments.get_address("Tokens", "NOPE")

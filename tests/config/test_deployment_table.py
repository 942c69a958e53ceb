"""The deployment table, held against the protocols' published packages."""

import json
import subprocess
from pathlib import Path
from typing import Any

import pytest
from eth_abi.abi import encode
from eth_utils.address import is_checksum_address, to_checksum_address
from eth_utils.crypto import keccak

ROOT = Path(__file__).resolve().parents[2]
TABLE = json.loads((ROOT / "src/vorn/config/data/deployments.json").read_text())
POOL_BUILD = "@uniswap/v3-core/artifacts/contracts/UniswapV3Pool.sol/UniswapV3Pool.json"

AAVE_BOOK_KEYS = {
    "Pool": "POOL",
    "PoolConfigurator": "POOL_CONFIGURATOR",
    "PoolAddressesProvider": "POOL_ADDRESSES_PROVIDER",
    "AaveOracle": "ORACLE",
    "WalletBalanceProvider": "WALLET_BALANCE_PROVIDER",
    "UiPoolDataProviderV3": "UI_POOL_DATA_PROVIDER",
}

# Uniswap's packages list only the router's successor. The original was made by the account that
# made the other contracts, so it is derived from that account, which the listed ones vouch for.
UNISWAP_DEPLOYER = bytes.fromhex("6c9fc64a53c1b71fb3f9af64d1ae3a4931a5f4e9")
UNISWAP_NONCES = {"Factory": 0, "SwapRouter": 4, "NonfungiblePositionManager": 8}

READ_PACKAGES = """
const aave = require(`@aave-dao/aave-address-book/AaveV3${process.argv[1]}`);
const uniswap = require("@uniswap/sdk-core").CHAIN_TO_ADDRESSES_MAP[aave.CHAIN_ID];
const { tokens } = require("@uniswap/default-token-list");
const listed = tokens.filter((token) => token.chainId === aave.CHAIN_ID);
console.log(JSON.stringify({ aave, uniswap, listed }));
"""


@pytest.fixture(scope="module", params=["ethereum", "polygon", "arbitrum"])
def chain(request: pytest.FixtureRequest) -> str:
    return str(request.param)


@pytest.fixture(scope="module")
def packages(chain: str) -> Any:
    command = ["node", "--eval", READ_PACKAGES, chain.capitalize()]
    return json.loads(subprocess.check_output(command, cwd=ROOT / "sandbox"))


def erc20_tokens(chain: str) -> dict[str, Any]:
    return {name: t for name, t in TABLE[chain]["Tokens"].items() if t["abi"] == "ERC20"}


def created_address(deployer: bytes, nonce: int) -> str:
    rlp = b"\xd6\x94" + deployer + bytes([nonce or 0x80])  # Holds for nonces below 128.
    return to_checksum_address(keccak(rlp)[12:])


def test_pools_are_where_the_factory_creates_them(chain: str) -> None:
    uniswap = TABLE[chain]["UniswapV3"]
    factory = bytes.fromhex(uniswap["Factory"]["address"][2:])
    build = json.loads((ROOT / "contracts/node_modules" / POOL_BUILD).read_text())
    code_hash = keccak(hexstr=build["bytecode"])

    pools = {name: entry for name, entry in uniswap.items() if name not in UNISWAP_NONCES}
    assert "WBTC/WETH-0.01" in pools
    for name, pool in pools.items():
        token0, token1 = (erc20_tokens(chain)[symbol]["address"] for symbol in pool["tokens"])
        salt = keccak(encode(["address", "address", "uint24"], [token0, token1, pool["fee"]]))
        address = to_checksum_address(keccak(b"\xff" + factory + salt + code_hash)[12:])

        assert name == f"{'/'.join(pool['tokens'])}-{pool['fee'] / 10_000:g}"
        assert int(token0, 16) < int(token1, 16), name
        assert pool["address"] == address, name


def test_uniswap_contracts_are_the_published_ones(chain: str, packages: Any) -> None:
    addresses = {name: TABLE[chain]["UniswapV3"][name]["address"] for name in UNISWAP_NONCES}
    manager = packages["uniswap"]["nonfungiblePositionManagerAddress"]

    assert addresses["Factory"] == packages["uniswap"]["v3CoreFactoryAddress"]
    assert addresses["NonfungiblePositionManager"] == manager
    assert TABLE[chain]["Tokens"]["UNI-V3-POS"]["address"] == manager
    for name, nonce in UNISWAP_NONCES.items():
        assert addresses[name] == created_address(UNISWAP_DEPLOYER, nonce)


def test_aave_contracts_are_the_published_ones(chain: str, packages: Any) -> None:
    assert TABLE[chain]["AaveV3"] == {
        name: {"address": packages["aave"][key], "abi": name}
        for name, key in AAVE_BOOK_KEYS.items()
    }


def test_tokens_are_the_published_ones(chain: str, packages: Any) -> None:
    reserves = {s: (t["UNDERLYING"], t["decimals"]) for s, t in packages["aave"]["ASSETS"].items()}
    listed = {
        t["symbol"]: (to_checksum_address(t["address"]), t["decimals"]) for t in packages["listed"]
    }
    tokens = {s: (t["address"], t["decimals"]) for s, t in erc20_tokens(chain).items()}

    # The two packages give a few symbols to different tokens (KNC, bridged USDC); either will do.
    for symbol, token in tokens.items():
        assert token in (listed.get(symbol), reserves.get(symbol)), symbol
    assert len(set(tokens.values())) == len(tokens)
    assert set(reserves.values()) <= set(tokens.values())


def test_every_token_has_two_sources(chain: str) -> None:
    for symbol, token in erc20_tokens(chain).items():
        assert len(set(token["sources"])) >= 2, symbol
        assert all(map(is_checksum_address, token["sources"])), symbol

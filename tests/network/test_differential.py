"""The chain inside the process against anvil: the same messages give the same outputs, logs and
gas, deployments, mints, swaps and reverts alike."""

from collections.abc import Callable
from typing import Any

import pytest
from eth_abi.abi import encode
from web3 import Web3
from web3.exceptions import ContractLogicError

from sandbox.anvil import Anvil
from vorn.config import cfg
from vorn.network import BaseBackend, LiveBackend, LocalBackend

SENDER = Web3.to_checksum_address("0x" + "a1" * 20)
MIN_SQRT_PRICE = 4295128739
MAX_SQRT_PRICE = 1461446703485210103287273052203988822378723970342
MAX_UINT256 = 2**256 - 1
FEE = 3000


class Recorder:
    """Sends everything from `SENDER`, and writes down all that comes back."""

    def __init__(self, backend: BaseBackend, after_each: Callable[[], None]) -> None:
        self.backend = backend
        self.after_each = after_each
        self.seen: list[Any] = []

    def deploy(self, artefact: str, types: list[str], *arguments: Any) -> Any:
        code = cfg.network.creation_codes[artefact] + encode(types, arguments).hex()
        eth = self.backend.web3.eth
        sent = eth.send_transaction({"from": SENDER, "data": code, "gasPrice": 0})
        receipt = eth.get_transaction_receipt(sent)
        self.note_receipt(receipt)
        return self.backend.web3_contract(receipt.contractAddress, artefact)

    def call(self, contract: Any, function: str, *arguments: Any) -> Any:
        output = self.backend.contract_call(
            getattr(contract.functions, function), list(arguments), {"from": SENDER}
        )
        self.seen.append(("call", function, output))
        return output

    def transact(self, contract: Any, function: str, *arguments: Any) -> None:
        settings = {"from": SENDER, "gasPrice": 0}
        try:
            receipt = self.backend.contract_transact(
                getattr(contract.functions, function), list(arguments), settings
            )
        except ContractLogicError as revert:
            self.seen.append(("revert", function, revert.message, revert.data))
            return
        self.note_receipt(receipt)

    def note_receipt(self, receipt: Any) -> None:
        logs = [
            (log.address, [bytes(t) for t in log.topics], bytes(log.data)) for log in receipt.logs
        ]
        self.seen.append(
            ("receipt", receipt.status, receipt.gasUsed, receipt.contractAddress, logs)
        )
        self.after_each()


def scenario(chain: Recorder) -> list[Any]:
    token_a = chain.deploy("ERC20", ["string", "string", "uint8"], "Token A", "A", 18)
    token_b = chain.deploy("ERC20", ["string", "string", "uint8"], "Token B", "B", 6)
    token0, token1 = sorted([token_a, token_b], key=lambda token: int(token.address, 16))
    factory = chain.deploy("UniswapV3Factory", [])
    router = chain.deploy("SwapRouter", ["address", "address"], factory.address, token0.address)
    driver = chain.deploy("PoolDriver", [])

    chain.transact(factory, "createPool", token0.address, token1.address, FEE)
    pool = chain.backend.web3_contract(
        chain.call(factory, "getPool", token0.address, token1.address, FEE), "UniswapV3Pool"
    )
    chain.transact(pool, "initialize", 2**96)
    chain.transact(pool, "initialize", 2**96)  # reverts: already initialised
    for lower, upper, liquidity in [(-600, 600, 10**18), (-120, 60, 3 * 10**17)]:
        chain.call(driver, "mint", pool.address, SENDER, lower, upper, liquidity)
        chain.transact(driver, "mint", pool.address, SENDER, lower, upper, liquidity)

    chain.transact(driver, "swap", pool.address, True, 10**15, MIN_SQRT_PRICE + 1)
    chain.transact(driver, "swap", pool.address, False, -(10**15), MAX_SQRT_PRICE - 1)
    chain.transact(driver, "swap", pool.address, True, 10**16, MAX_SQRT_PRICE - 1)  # "SPL"

    chain.transact(token0, "mint", SENDER, 10**18)
    chain.transact(token0, "approve", router.address, MAX_UINT256)
    swap = (token0.address, token1.address, FEE, SENDER, MAX_UINT256, 10**17, 0, 0)
    quoted = chain.call(router, "exactInputSingle", swap)
    chain.transact(router, "exactInputSingle", swap)
    chain.transact(router, "exactInputSingle", (*swap[:6], quoted, 0))  # too little received
    chain.transact(token1, "transfer", router.address, 2**200)  # more than the sender holds

    chain.call(pool, "slot0")
    chain.call(pool, "liquidity")
    chain.call(pool, "ticks", -120)
    key = Web3.solidity_keccak(["address", "int24", "int24"], [SENDER, -600, 600])
    chain.call(pool, "positions", key)
    for token in (token0, token1):
        chain.call(token, "balanceOf", SENDER)
        chain.call(token, "balanceOf", pool.address)
    return chain.seen


@pytest.fixture
def on_anvil(connect: Any, anvil: Anvil) -> list[Any]:
    anvil.rpc("anvil_setBalance", SENDER, hex(10**21))
    anvil.rpc("anvil_setNonce", SENDER, hex(0))
    return scenario(Recorder(connect(LiveBackend), lambda: None))


@pytest.fixture
def in_process(connect: Any) -> list[Any]:
    backend = connect(LocalBackend)
    backend.web3.eth.send_transaction({"to": SENDER, "value": 10**21, "gasPrice": 0})
    return scenario(Recorder(backend, backend.mine_block))


def test_the_chain_inside_the_process_agrees_with_anvil(
    on_anvil: list[Any], in_process: list[Any]
) -> None:
    assert len(in_process) == len(on_anvil)
    for ours, theirs in zip(in_process, on_anvil, strict=True):
        assert ours == theirs
    kinds = [entry[0] for entry in on_anvil]
    assert kinds.count("revert") == 4
    assert kinds.count("receipt") >= 14

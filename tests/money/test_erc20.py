"""The ERC-20 calls: memoised reads, and approvals that also suit tokens with USDT's habits."""

from typing import Any

import pytest
from support import deploy_sandbox_contract
from web3 import Web3

from vorn import money
from vorn.network import LocalBackend
from vorn.network.constants import ZERO_ADDRESS

OWNER = Web3.to_checksum_address("0x" + "0e" * 20)
GRANTEE = Web3.to_checksum_address("0x" + "9a" * 20)


@pytest.fixture
def local(connect: Any) -> LocalBackend:
    return connect(LocalBackend)


def allowance(backend: LocalBackend, token: Any) -> int:
    return backend.contract_call(token.functions.allowance, [OWNER, GRANTEE])


def approve(backend: LocalBackend, token: Any, amount: int) -> Any:
    return money.approve(
        backend=backend,
        token_address=token.address,
        grantee_address=GRANTEE,
        owner=OWNER,
        allowance=amount,
    )


@pytest.mark.parametrize(("artefact", "changes_cost"), [("ERC20", 1), ("StrictToken", 2)])
def test_approvals_change_any_allowance(
    local: LocalBackend, artefact: str, changes_cost: int
) -> None:
    token = deploy_sandbox_contract(local, artefact, "Tether", "USDT", 6)
    for amount, cost in [(5, 1), (7, changes_cost), (7, changes_cost), (0, 1), (2**256 - 1, 1)]:
        count = local.transaction_count
        receipt = approve(local, token, amount)
        assert receipt.status == 1
        assert receipt["from"] == OWNER
        assert allowance(local, token) == amount
        assert local.transaction_count == count + cost


def test_ether_needs_no_approval(local: LocalBackend) -> None:
    count = local.transaction_count
    assert money.approve(local, ZERO_ADDRESS, GRANTEE, OWNER, 10) is None
    assert local.transaction_count == count


def test_ether_is_known_without_a_chain() -> None:
    unconnected = LocalBackend()
    assert money.get_decimals(unconnected, "ETH") == 18
    assert money.get_symbol(unconnected, ZERO_ADDRESS) == "ETH"


def test_reads_are_memoised_per_backend_once_they_succeed(connect: Any) -> None:
    first, second = connect(LocalBackend), connect(LocalBackend)
    calls = []
    for backend in (first, second):
        token = deploy_sandbox_contract(backend, "ERC20", "Wrapped Ether", "WETH", 18)
        call = backend.contract_call
        backend.contract_call = lambda *arguments, call=call: calls.append(1) or call(*arguments)

    with pytest.raises(KeyError):
        money.get_decimals(first, "WETH9")
    first.register_contract("WETH9", first.get_contract("ERC20"))
    for backend in (first, first, second):
        assert money.get_decimals(backend, "WETH9" if backend is first else "ERC20") == 18
        assert money.get_symbol(backend, token.address) == "WETH"
    assert len(calls) == 4

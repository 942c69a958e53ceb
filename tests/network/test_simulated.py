"""The local and the forked backend: an open block, reverts that leave no trace, and web3 on top."""

import functools
import socket
import threading
from datetime import datetime, timezone
from typing import Any

import pytest
from hexbytes import HexBytes
from support import bloom_of
from web3 import HTTPProvider, Web3
from web3.exceptions import ContractCustomError, ContractLogicError, ContractPanicError

from vorn.config import deployments
from vorn.network import BaseBackend, ForkedBackend, LocalBackend, TransactionError
from vorn.network.constants import ZERO_ADDRESS

STRANGER = Web3.to_checksum_address("0x" + "5e" * 20)


def stored(backend: BaseBackend, probe: Any) -> int:
    return backend.contract_call(probe.functions.stored, [])


def balance(backend: BaseBackend, address: str) -> int:
    return backend.web3.eth.get_balance(address)


def fund(backend: BaseBackend, address: str, wei: int) -> None:
    backend.web3.eth.send_transaction({"to": address, "value": wei, "gasPrice": 0})


def test_a_transaction_takes_effect_at_once_and_only_mining_closes_its_block(
    backend: BaseBackend, probe: Any
) -> None:
    block = backend.web3.eth.block_number
    count = backend.transaction_count
    receipt = backend.contract_transact(probe.functions.store, [7, b"note"], {})

    assert stored(backend, probe) == 7
    assert backend.transaction_count == count + 1
    (event,) = probe.events.Stored().process_receipt(receipt)
    assert event.args == {"by": backend.web3.eth.accounts[0], "value": 7, "note": b"note"}
    assert (receipt.status, receipt.blockNumber, receipt.to) == (1, block + 1, probe.address)
    assert backend.web3.eth.get_transaction_receipt(receipt.transactionHash) == receipt
    assert backend.web3.eth.get_transaction(receipt.transactionHash).input == HexBytes(
        probe.functions.store(7, b"note")._encode_transaction_data()
    )

    assert backend.web3.eth.block_number == block
    backend.mine_block()
    assert backend.web3.eth.block_number == block + 1
    assert backend.web3.eth.get_block(block + 1).transactions[-1] == receipt.transactionHash


@pytest.mark.parametrize(
    ("function", "arguments", "error", "reason"),
    [
        ("storeThenRevert", [9, "not today"], ContractLogicError, "execution reverted: not today"),
        ("storeThenFailSilently", [9], ContractLogicError, "execution reverted"),
        ("storeThenPanic", [9], ContractPanicError, "Panic error 0x12: division by zero"),
        ("storeThenRefuse", [9], ContractCustomError, f"Refused('{STRANGER}', 9, 'no')"),
    ],
)
def test_a_revert_gives_its_reason_and_changes_nothing(
    backend: BaseBackend, probe: Any, function: str, arguments: list[Any], error: type, reason: str
) -> None:
    backend.contract_transact(probe.functions.store, [1, b""], {})
    fund(backend, STRANGER, 10**18)
    before = (balance(backend, STRANGER), backend.web3.eth.get_transaction_count(STRANGER))
    count = backend.transaction_count

    for attempt in (backend.contract_call, backend.contract_transact):
        with pytest.raises(error) as raised:
            attempt(
                getattr(probe.functions, function), arguments, {"from": STRANGER, "gasPrice": 1}
            )
        assert raised.value.message.endswith(reason)
        assert raised.value.message.startswith("execution reverted")

    assert stored(backend, probe) == 1
    assert (balance(backend, STRANGER), backend.web3.eth.get_transaction_count(STRANGER)) == before
    assert backend.transaction_count == count


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        ([256, 0], ValueError, "256 does not fit the type uint8"),
        ([-1, 0], ValueError, "-1 does not fit the type uint8"),
        ([1, 2**23], ValueError, "8388608 does not fit the type int24"),
        ([1, -(2**23) - 1], ValueError, "-8388609 does not fit the type int24"),
        ([True, 0], TypeError, "True does not fit the type uint8"),
        ([1.0, 0], TypeError, "1.0 does not fit the type uint8"),
        (["1", 0], TypeError, "'1' does not fit the type uint8"),
    ],
)
def test_an_argument_must_fit_its_type(
    backend: BaseBackend, probe: Any, arguments: list[Any], error: type, message: str
) -> None:
    with pytest.raises(error, match=f"^{message}$"):
        backend.contract_call(probe.functions.narrow, arguments)
    assert backend.contract_call(probe.functions.narrow, [255, -(2**23)]) == [255, -(2**23)]


def test_running_out_of_gas_or_ether_is_a_clear_error(backend: BaseBackend, probe: Any) -> None:
    count = backend.transaction_count
    with pytest.raises(TransactionError, match="out of gas"):
        backend.contract_transact(probe.functions.churn, [1000], {"gas": 50_000})

    fund(backend, STRANGER, 1000)
    with pytest.raises(TransactionError, match=f"insufficient funds.*{STRANGER} has 1000 wei"):
        backend.contract_transact(
            probe.functions.store, [5, b""], {"from": STRANGER, "value": 1001}
        )
    with pytest.raises(TransactionError, match="insufficient funds"):
        backend.contract_transact(
            probe.functions.store, [5, b""], {"from": STRANGER, "gasPrice": 1}
        )

    assert stored(backend, probe) == 0
    assert balance(backend, STRANGER) == 1000
    assert backend.transaction_count == count


def test_gas_prices(backend: BaseBackend, probe: Any) -> None:
    store = probe.functions.store
    # A price of 0, or none at all, costs nothing: a sender without ether may send.
    for settings in ({"gasPrice": 0}, {"gasPrice": None, "gas": None}, {}):
        receipt = backend.contract_transact(store, [1, b""], {"from": STRANGER, **settings})
        assert receipt.effectiveGasPrice == 0
    assert balance(backend, STRANGER) == 0

    # Without a gas limit, the sender need only afford what it uses.
    backend.contract_transact(store, [2, b""], {"from": STRANGER})
    used = backend.contract_transact(store, [2, b""], {"from": STRANGER}).gasUsed
    fund(backend, STRANGER, 3 * used)
    for key in ("gasPrice", "maxPriorityFeePerGas"):
        receipt = backend.contract_transact(store, [2, b""], {"from": STRANGER, key: 1})
        assert (receipt.gasUsed, receipt.effectiveGasPrice) == (used, 1)
    assert balance(backend, STRANGER) == used


def test_without_a_gas_limit_a_transaction_may_use_more_than_a_block(
    backend: BaseBackend, probe: Any
) -> None:
    receipt = backend.contract_transact(probe.functions.churn, [300_000], {})
    assert receipt.gasUsed > 60_000_000


def test_a_call_comes_from_the_zero_address_unless_it_names_a_sender(
    backend: BaseBackend, probe: Any
) -> None:
    assert backend.contract_call(probe.functions.sender, []) == ZERO_ADDRESS
    assert backend.contract_call(probe.functions.sender, [], {}) == ZERO_ADDRESS
    assert backend.contract_call(probe.functions.sender, (), {"from": STRANGER}) == STRANGER


def test_any_address_may_send_a_contract_included(backend: BaseBackend, probe: Any) -> None:
    receipt = backend.contract_transact(probe.functions.store, [3, b""], {"from": probe.address})
    (event,) = probe.events.Stored().process_receipt(receipt)
    assert event.args.by == probe.address


def test_states_can_be_loaded_again_and_again(backend: BaseBackend, probe: Any) -> None:
    backend.contract_transact(probe.functions.store, [1, b""], {})
    backend.mine_block()
    backend.save_state()
    saved = (backend.web3.eth.get_block("latest"), backend.transaction_count)

    for round in range(3):
        backend.contract_transact(probe.functions.store, [100 + round, b""], {})
        backend.mine_block()
        backend.register_contract("Later", probe)
        backend.load_state()

        assert stored(backend, probe) == 1
        assert (backend.web3.eth.get_block("latest"), backend.transaction_count) == saved
        assert "Later" not in backend.name2address
        assert backend.address2name[probe.address] == "Probe"


def test_loading_needs_a_save(backend: BaseBackend) -> None:
    with pytest.raises(RuntimeError, match="no saved state"):
        backend.load_state()


def test_a_backend_serves_json_rpc_to_any_web3(backend: BaseBackend, probe: Any) -> None:
    backend.contract_transact(probe.functions.store, [11, b""], {})
    other = Web3(HTTPProvider(f"http://127.0.0.1:{backend.port}"))

    assert other.eth.block_number == backend.web3.eth.block_number
    assert other.eth.chain_id == backend.web3.eth.chain_id
    remote_probe = other.eth.contract(probe.address, abi=probe.abi)
    assert remote_probe.functions.stored().call() == 11

    sent = other.eth.send_transaction(
        {"from": STRANGER, "to": probe.address, "data": "0x", "value": 0}
    )
    assert backend.web3.eth.get_transaction(sent)["from"] == STRANGER
    with pytest.raises(ContractLogicError, match="execution reverted: over the wire"):
        remote_probe.functions.storeThenRevert(2, "over the wire").call()


def test_disconnecting_frees_the_chain_and_the_port(connect: Any) -> None:
    never_connected = LocalBackend()
    never_connected.disconnect()
    with pytest.raises(RuntimeError, match=r"^The backend is not connected: reset the environment"):
        never_connected.mine_block()

    backend = connect(LocalBackend)
    port = backend.port
    backend.disconnect()
    backend.disconnect()
    assert backend.web3 is None
    with socket.create_server(("127.0.0.1", port)):
        pass
    for use in (backend.mine_block, lambda: backend.get_contract("ERC20")):
        with pytest.raises(
            RuntimeError, match=r"^The backend is not connected: it has been discon"
        ):
            use()


def test_a_port_in_use_is_a_clear_error(connect: Any) -> None:
    with socket.create_server(("127.0.0.1", 0)) as taken:
        port = taken.getsockname()[1]
        with pytest.raises(OSError, match=f"Cannot serve on port {port}: Address already in use"):
            connect(LocalBackend, port=port)


def test_chains_live_side_by_side(connect: Any) -> None:
    first, second = connect(LocalBackend), connect(LocalBackend)
    first.mine_block()
    assert first.port != second.port
    assert first.web3.eth.block_number == second.web3.eth.block_number + 1


@pytest.mark.parametrize("kind", [LocalBackend, ForkedBackend])
def test_time_follows_the_network_s_pace_over_the_date_range(
    kind: type[BaseBackend], anvil: Any, use_node: Any, cleanup: Any
) -> None:
    use_node(anvil.url)
    start = anvil.web3.eth.get_block("latest")
    anvil.mine(6, interval=3)
    dates = [datetime.fromtimestamp(start.timestamp + seconds, timezone.utc) for seconds in (1, 16)]
    backend = kind()
    cleanup.callback(backend.disconnect)
    backend.connect(dates)

    first = backend.web3.eth.get_block("latest")
    assert (first.number, first.timestamp) == (start.number, start.timestamp)
    for _ in range(4):
        backend.mine_block()
    assert backend.web3.eth.get_block("latest").timestamp == start.timestamp + 4 * 3


def test_the_receipt_callback_sees_the_transaction_done(backend: BaseBackend, probe: Any) -> None:
    seen = []

    def process(receipt: Any) -> None:
        seen.append((receipt.status, stored(backend, probe)))

    backend.contract_transact_with_postprocess(probe.functions.store, [8, b""], {}, process)
    with pytest.raises(ContractLogicError):
        backend.contract_transact_with_postprocess(
            probe.functions.storeThenRevert, [9, "no"], {}, process_reciept=process
        )
    assert seen == [(1, 8)]


def test_receipts_name_and_mark_many_senders(backend: BaseBackend, probe: Any) -> None:
    # More senders than the bloom filter keeps slots for, so that some of their topics share one.
    for i in range(1, 1_500):
        sender = Web3.to_checksum_address(f"0x{i:040x}")
        receipt = backend.contract_transact(probe.functions.store, [i, b""], {"from": sender})
        assert receipt["from"] == sender
        assert receipt.logsBloom == bloom_of(receipt.logs)


def test_the_json_rpc_thread_takes_turns_with_the_script(backend: BaseBackend, probe: Any) -> None:
    other = Web3(HTTPProvider(f"http://127.0.0.1:{backend.port}"))
    remote_probe = other.eth.contract(probe.address, abi=probe.abi)
    readings: list[int] = []
    failures: list[BaseException] = []

    def read() -> None:
        try:
            while len(readings) < 200:
                readings.append(remote_probe.functions.stored().call())
        except BaseException as failure:
            failures.append(failure)

    reader = threading.Thread(target=read)
    reader.start()
    for value in range(1, 301):
        backend.contract_transact(probe.functions.store, [value, b""], {})
    reader.join(timeout=60)

    assert failures == []
    assert readings == sorted(readings)
    assert stored(backend, probe) == 300


def test_tokens_of_the_table_are_deployed_at_their_real_addresses(connect: Any) -> None:
    local = connect(LocalBackend)
    for symbol, decimals in [("WETH", 18), ("USDC", 6)]:
        token = local.deploy_live_contract(
            protocol="Tokens", name=symbol, args=[symbol, symbol, decimals]
        )
        assert token.address == deployments.get_address("Tokens", symbol)
        assert local.contract_call(token.functions.decimals, []) == decimals
        local.register_contract(symbol, token)
        local.mint_token(symbol, 2**256 - 1)
        assert (
            local.contract_call(token.functions.balanceOf, [local.web3.eth.accounts[0]])
            == 2**256 - 1
        )


def test_the_published_uniswap_builds_deploy_with_the_set_up_s_arguments(connect: Any) -> None:
    local = connect(LocalBackend)
    weth = local.deploy_live_contract(
        protocol="Tokens", name="WETH", args=["WETH", "WETH", 18]
    ).address
    uniswap = functools.partial(
        local.deploy_live_contract, protocol="UniswapV3", method="alternate"
    )
    descriptor = uniswap(name="NonfungibleTokenPositionDescriptor", args=[weth])
    factory = uniswap(name="Factory", args=[weth])
    router = uniswap(name="SwapRouter", args=[factory.address, weth])
    manager = uniswap(
        name="NonfungiblePositionManager", args=[factory.address, weth, descriptor.address]
    )

    assert local.contract_call(factory.functions.owner, []) == local.web3.eth.accounts[0]
    assert local.contract_call(router.functions.WETH9, []) == weth
    assert local.contract_call(manager.functions.factory, []) == factory.address
    assert local.contract_call(descriptor.functions.WETH9, []) == weth
    with pytest.raises(ValueError, match="does not fit the type"):
        local.deploy_live_contract(protocol="UniswapV3", name="Factory", args=[weth])


def test_a_port_found_once_is_not_asked_for_again(connect: Any, dates: Any) -> None:
    backend = connect(LocalBackend)
    port = backend.port
    backend.disconnect()
    with socket.create_server(("127.0.0.1", port)):
        backend.connect(dates)
        assert backend.port != port

    with socket.create_server(("127.0.0.1", 0)) as probe_socket:
        free = probe_socket.getsockname()[1]
    asked = connect(LocalBackend, port=free)
    asked.disconnect()
    asked.connect(dates)
    assert asked.port == free

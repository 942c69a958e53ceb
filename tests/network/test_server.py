"""A simulated chain's port among clients that are slow, idle, many or busy at once."""

import functools
import json
import socket
import threading
import time
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from contextlib import ExitStack, suppress
from itertools import accumulate
from typing import Any

import pytest
import requests
from support import (
    CHAIN_ID_ANSWER,
    CHAIN_ID_HEADERS,
    CHAIN_ID_POST,
    CHAIN_ID_REQUEST,
    JSON_HEADERS,
    PARSE_ERROR_ANSWER,
    byte_by_byte,
    deploy_sandbox_contract,
    open_client,
)
from web3 import HTTPProvider, Web3

from vorn.network import LocalBackend
from vorn.network._server import Server, _Handler

# Long for a request on the loopback interface, short next to a client's own timeouts.
PROMPT_SECONDS = 0.5
DEADLINE_SECONDS = 1

Client = Callable[..., socket.socket]


@pytest.fixture
def client(cleanup: ExitStack) -> Client:
    return functools.partial(open_client, cleanup)


def read_to_end(connection: socket.socket) -> bytes:
    """All that the server sends before it hangs up, which it may do by a reset."""
    reply = b""
    with suppress(ConnectionResetError):
        while chunk := connection.recv(4096):
            reply += chunk
    return reply


def post(url: str, body: str, timeout: float = 10, **headers: str) -> requests.Response:
    return requests.post(url, body, headers=JSON_HEADERS | headers, timeout=timeout)


def serving() -> int:
    return sum(thread.name.startswith("vorn JSON-RPC") for thread in threading.enumerate())


def timed(action: Callable[[], Any]) -> tuple[Any, float]:
    started = time.monotonic()
    outcome = action()
    return outcome, time.monotonic() - started


@pytest.mark.parametrize(
    ("trickling", "idle"),
    [(1, 10), (0, 100)],
    ids=["a trickle and ten idle", "a hundred idle"],
)
def test_slow_or_idle_clients_delay_no_other_client_nor_the_disconnect(
    connect: Any, client: Client, trickling: int, idle: int
) -> None:
    backend = connect(LocalBackend)
    for _ in range(trickling):
        client(backend.port, *byte_by_byte(CHAIN_ID_POST), pause=0.2)
    for _ in range(idle):
        client(backend.port)
    time.sleep(0.2)  # the server has taken them all

    url = f"http://127.0.0.1:{backend.port}"
    answered, waited = timed(lambda: requests.post(url, CHAIN_ID_REQUEST, timeout=10).json())
    assert (answered, waited < PROMPT_SECONDS) == (CHAIN_ID_ANSWER, True)
    # The one acceptor, a thread a client, and the sound client's thread as it ends.
    assert serving() <= Server.max_clients + 2

    _, disconnecting = timed(backend.disconnect)
    assert disconnecting < PROMPT_SECONDS
    assert serving() == 0


@pytest.mark.parametrize(
    ("parts", "pause", "answered"),
    [
        ([], 0, False),
        ([CHAIN_ID_HEADERS.encode()], 0, False),
        (byte_by_byte(CHAIN_ID_POST), 0.1, False),
        ([CHAIN_ID_POST[:40], CHAIN_ID_POST[40:]], DEADLINE_SECONDS / 3, True),
    ],
    ids=["nothing", "no body", "a trickle", "in time, in parts"],
)
def test_a_request_must_arrive_whole_by_a_deadline_from_its_connection(
    connect: Any,
    client: Client,
    monkeypatch: pytest.MonkeyPatch,
    parts: list[bytes],
    pause: float,
    answered: bool,
) -> None:
    monkeypatch.setattr(_Handler, "timeout", DEADLINE_SECONDS)
    backend = connect(LocalBackend)
    started = time.monotonic()
    connection = client(backend.port, *parts, pause=pause)
    connection.settimeout(DEADLINE_SECONDS + 5)
    reply = read_to_end(connection)
    ended = time.monotonic() - started

    if answered:
        assert json.loads(reply.partition(b"\r\n\r\n")[2]) == CHAIN_ID_ANSWER
        assert ended < DEADLINE_SECONDS
    else:
        assert (reply, DEADLINE_SECONDS <= ended < DEADLINE_SECONDS + PROMPT_SECONDS) == (b"", True)


def test_clients_served_at_once_get_their_own_answers(connect: Any) -> None:
    backend = connect(LocalBackend)
    senders = backend.web3.eth.accounts[:4]
    wei = range(1, 31)

    def send_and_read(sender: str) -> list[tuple[int, int]]:
        other = Web3(HTTPProvider(f"http://127.0.0.1:{backend.port}"))
        target = Web3.to_checksum_address(sender[:-4] + "beef")
        sent = other.eth.get_transaction_count(sender)
        seen = []
        for value in wei:
            other.eth.send_transaction({"from": sender, "to": target, "value": value})
            seen.append(
                (other.eth.get_balance(target), other.eth.get_transaction_count(sender) - sent)
            )
        return seen

    with ThreadPoolExecutor(len(senders)) as pool:
        seen = list(pool.map(send_and_read, senders))
    # Each sender's target has had what was sent so far, and the sender a nonce a transaction.
    expected = [(total, count) for count, total in enumerate(accumulate(wei), 1)]
    assert seen == [expected] * len(senders)


@pytest.mark.parametrize("length", ["abc", "-1"])
def test_a_length_that_is_no_number_of_bytes_is_a_parse_error_at_once(
    connect: Any, client: Client, length: str
) -> None:
    backend = connect(LocalBackend)
    given = f"Content-Length: {len(CHAIN_ID_REQUEST)}"
    post = CHAIN_ID_POST.replace(given.encode(), f"Content-Length: {length}".encode())
    connection = client(backend.port, post)
    reply, waited = timed(lambda: read_to_end(connection))
    assert json.loads(reply.partition(b"\r\n\r\n")[2]) == PARSE_ERROR_ANSWER
    assert waited < PROMPT_SECONDS


@pytest.mark.parametrize(
    ("gas", "most"),
    [(None, 50_000_000), (10**9, 50_000_000), (100_000, 100_000)],
    ids=["no gas", "more than a node allows", "less"],
)
@pytest.mark.parametrize("method", ["eth_call", "eth_estimateGas"])
def test_calls_through_the_port_are_capped_as_a_node_caps_them(
    connect: Any, method: str, gas: int | None, most: int
) -> None:
    backend = connect(LocalBackend)
    probe = deploy_sandbox_contract(backend, "Probe")
    churn = probe.functions.churn(500_000)  # 100 million gas or so
    message = {"to": probe.address, "data": churn._encode_transaction_data()}
    backend.contract_call(probe.functions.churn, [500_000])  # the script's own keeps its gas

    if gas is not None:
        message["gas"] = hex(gas)
    request = {"jsonrpc": "2.0", "id": 1, "method": method, "params": [message, "latest"]}
    url = f"http://127.0.0.1:{backend.port}"
    answered, waited = timed(lambda: post(url, json.dumps(request)).json())
    error = {"code": -32000, "message": f"out of gas: the transaction needs more than {most}"}
    assert answered == {"jsonrpc": "2.0", "id": 1, "error": error}
    assert waited < PROMPT_SECONDS

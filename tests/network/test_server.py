"""A simulated chain's port among clients that are slow, idle, many or busy at once."""

import functools
import json
import multiprocessing
import os
import socket
import threading
import time
from collections.abc import Callable
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from contextlib import ExitStack, suppress
from itertools import accumulate
from typing import Any

import pytest
import requests
from network.node_proxy import NodeProxy
from support import (
    CHAIN_ID_ANSWER,
    CHAIN_ID_HEADERS,
    CHAIN_ID_POST,
    CHAIN_ID_REQUEST,
    JSON_HEADERS,
    PARSE_ERROR_ANSWER,
    byte_by_byte,
    deploy_sandbox_contract,
    next_blocks,
    open_client,
    raw_post,
)
from web3 import HTTPProvider, Web3

from sandbox.anvil import Anvil
from sandbox.artefacts import compiled
from vorn.network import ForkedBackend, LocalBackend
from vorn.network._server import Server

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
    answered, waited = timed(lambda: post(url, CHAIN_ID_REQUEST).json())
    assert (answered, waited < PROMPT_SECONDS) == (CHAIN_ID_ANSWER, True)
    assert serving() == 2  # the loop that reads them all, and the chain's thread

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
    monkeypatch.setattr(Server, "arrival_seconds", DEADLINE_SECONDS)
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


def test_a_client_that_awaits_leave_to_send_its_body_is_given_it_unless_refused(
    connect: Any, client: Client
) -> None:
    backend = connect(LocalBackend)

    def awaiting(length: int) -> socket.socket:
        head = [
            "POST / HTTP/1.1",
            "Host: localhost",
            "Content-Type: application/json",
            f"Content-Length: {length}",
            "Expect: 100-continue",
            "Connection: close",
        ]
        connection = client(backend.port, "\r\n".join([*head, "", ""]).encode())
        connection.settimeout(PROMPT_SECONDS)
        return connection

    refused = awaiting(10**10)
    assert status_of(refused.recv(4096)) == 413
    given = awaiting(len(CHAIN_ID_REQUEST))
    assert given.recv(4096) == b"HTTP/1.1 100 Continue\r\n\r\n"
    given.sendall(CHAIN_ID_REQUEST.encode())
    assert json.loads(read_to_end(given).partition(b"\r\n\r\n")[2]) == CHAIN_ID_ANSWER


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


def storage_read(probe: str, slot: int) -> str:
    """A request that a fork answers by reading one slot from its node."""
    params = [probe, hex(slot), "latest"]
    return json.dumps(
        {"jsonrpc": "2.0", "id": slot, "method": "eth_getStorageAt", "params": params}
    )


@pytest.fixture
def slow_fork(
    anvil: Anvil, use_node: Any, cleanup: ExitStack
) -> tuple[ForkedBackend, NodeProxy, str]:
    """A fork whose node takes its time, and a contract whose every slot the fork has yet to read
    from it."""
    probe = compiled("Probe").deploy(anvil).address
    node = cleanup.enter_context(NodeProxy(anvil.url))
    use_node(node.url)
    backend = ForkedBackend()
    cleanup.callback(backend.disconnect)
    backend.connect(next_blocks(anvil, 3))
    url = f"http://127.0.0.1:{backend.port}"
    assert "result" in post(url, storage_read(probe, 0)).json()  # the account is read, once
    return backend, node, probe


def test_every_client_that_asks_at_once_is_answered_however_many_wait(
    slow_fork: tuple[ForkedBackend, NodeProxy, str],
) -> None:
    backend, node, probe = slow_fork
    node.delay = 0.05  # a distant node's: the clients wait longer for the chain than they may take
    url = f"http://127.0.0.1:{backend.port}"
    clients = range(1, 201)

    def ask(slot: int) -> Any:
        try:
            return post(url, storage_read(probe, slot), timeout=60).json()["id"]
        except requests.RequestException as error:
            return type(error).__name__

    with ThreadPoolExecutor(len(clients)) as pool:
        assert list(pool.map(ask, clients)) == list(clients)


def test_the_port_stops_at_once_whatever_is_connected_or_waiting(
    slow_fork: tuple[ForkedBackend, NodeProxy, str], client: Client
) -> None:
    backend, node, probe = slow_fork
    node.delay = 1
    for slot in range(1, 133):
        client(backend.port, raw_post(storage_read(probe, slot)))
    time.sleep(0.5)  # one read is in the chain, and the others wait for it
    stopping = threading.Thread(target=backend.disconnect, daemon=True)
    _, waited = timed(lambda: (stopping.start(), stopping.join(10)))
    # Only the call in the chain already is waited for; no other starts.
    assert (stopping.is_alive(), waited < 1 + PROMPT_SECONDS) == (False, True)
    read = len(node.requests)
    time.sleep(1.5)
    assert len(node.requests) == read


def test_a_forked_child_leaves_the_port_to_its_parent(connect: Any) -> None:
    backend = connect(LocalBackend)
    url = f"http://127.0.0.1:{backend.port}"
    assert post(url, CHAIN_ID_REQUEST).json() == CHAIN_ID_ANSWER  # the port's loop runs
    told, tell = os.pipe()
    ended, end = os.pipe()
    child = os.fork()
    if child == 0:  # disconnects its copy, as its exit would, and lives on until it is told
        try:
            backend.disconnect()
            os.write(tell, b"disconnected")
        except BaseException as error:
            os.write(tell, repr(error).encode())
        os.read(ended, 1)
        os._exit(0)
    try:
        assert os.read(told, 1000) == b"disconnected"
        assert post(url, CHAIN_ID_REQUEST).json() == CHAIN_ID_ANSWER
        _, disconnecting = timed(backend.disconnect)
        assert disconnecting < PROMPT_SECONDS
        with pytest.raises(requests.ConnectionError):  # the child holds no copy of the port
            post(url, CHAIN_ID_REQUEST, timeout=PROMPT_SECONDS)
    finally:
        os.write(end, b"x")
        os.waitpid(child, 0)
        for each in (told, tell, ended, end):
            os.close(each)


def test_a_forked_worker_holds_none_of_the_connections_that_the_port_drops(
    connect: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(Server, "arrival_seconds", DEADLINE_SECONDS)
    backend = connect(LocalBackend)
    url = f"http://127.0.0.1:{backend.port}"
    fork = multiprocessing.get_context("fork")
    with requests.Session() as session, ProcessPoolExecutor(1, mp_context=fork) as pool:
        asking = functools.partial(
            session.post, url, CHAIN_ID_REQUEST, headers=JSON_HEADERS, timeout=DEADLINE_SECONDS + 2
        )
        assert asking().json() == CHAIN_ID_ANSWER
        pool.submit(os.getpid).result()  # a worker lives, forked while the connection was kept
        time.sleep(DEADLINE_SECONDS + PROMPT_SECONDS)
        # The client finds the idle connection closed, and makes another.
        answered, waited = timed(lambda: asking().json())
        assert (answered, waited < PROMPT_SECONDS) == (CHAIN_ID_ANSWER, True)
        backend.disconnect()
        started = time.monotonic()
        with pytest.raises(requests.ConnectionError):
            asking()
        assert time.monotonic() - started < PROMPT_SECONDS


def long_batch(slow_fork: tuple[ForkedBackend, NodeProxy, str], client: Client) -> socket.socket:
    """A client's batch of 300 reads from the slow node, once a few of them have reached it."""
    backend, node, probe = slow_fork
    node.delay = 0.05
    read = len(node.requests)
    batch = f"[{','.join(storage_read(probe, slot) for slot in range(1, 301))}]"
    connection = client(backend.port, raw_post(batch))
    while len(node.requests) < read + 5:
        time.sleep(0.01)
    return connection


def test_no_more_of_a_batch_is_run_once_its_client_hangs_up(
    slow_fork: tuple[ForkedBackend, NodeProxy, str], client: Client
) -> None:
    node = slow_fork[1]
    long_batch(slow_fork, client).close()
    time.sleep(0.2)  # the one call in the chain ends
    read = len(node.requests)
    time.sleep(0.5)
    assert len(node.requests) == read


def test_a_long_batch_takes_turns_with_other_clients(
    slow_fork: tuple[ForkedBackend, NodeProxy, str], client: Client
) -> None:
    backend, _, probe = slow_fork
    long_batch(slow_fork, client)
    url = f"http://127.0.0.1:{backend.port}"
    answered, waited = timed(lambda: post(url, storage_read(probe, 1000)).json()["id"])
    assert (answered, waited < PROMPT_SECONDS) == (1000, True)


def test_a_batch_of_many_small_calls_is_answered_at_the_chain_s_pace(connect: Any) -> None:
    backend = connect(LocalBackend)
    call = {"jsonrpc": "2.0", "method": "eth_chainId"}
    batch = json.dumps([call | {"id": each} for each in range(90_000)], separators=(",", ":"))
    url = f"http://127.0.0.1:{backend.port}"
    answered, waited = timed(lambda: post(url, batch, timeout=60).json())
    assert [each["id"] for each in answered] == list(range(90_000))
    assert waited < 3  # a few microseconds a call, and not a hand-over between threads


def status_of(reply: bytes) -> int:
    return int(reply.split(maxsplit=2)[1])


@pytest.mark.parametrize(
    "parts",
    [
        [raw_post(b"", "Content-Length: 10000000000")],
        [
            raw_post(b"", "Transfer-Encoding: chunked"),
            *[b"100000\r\n" + b" " * 2**20 + b"\r\n"] * 6,
        ],
    ],
    ids=["its length said", "in chunks"],
)
def test_a_body_beyond_the_bound_is_refused_and_the_port_serves_on(
    connect: Any, client: Client, parts: list[bytes]
) -> None:
    backend = connect(LocalBackend)
    connection = client(backend.port, *parts)
    reply, waited = timed(lambda: read_to_end(connection))
    assert (status_of(reply), waited < PROMPT_SECONDS) == (413, True)
    assert post(f"http://127.0.0.1:{backend.port}", CHAIN_ID_REQUEST).json() == CHAIN_ID_ANSWER


def test_a_batch_s_answer_beyond_the_bound_ends_in_errors_and_the_port_serves_on(
    connect: Any,
) -> None:
    backend = connect(LocalBackend)
    returned = 3_000_000  # bytes of zeros that the contract returns: 6 MB an answer
    code = f"63{returned:08x}6000f3"
    keeping = f"0x67{code}600052600860{32 - len(code) // 2:02x}f3"  # returns the code to keep
    sent = backend.web3.eth.send_transaction({"data": keeping})
    contract = backend.web3.eth.get_transaction_receipt(sent).contractAddress
    call = {"jsonrpc": "2.0", "method": "eth_call", "params": [{"to": contract}, "latest"]}
    batch = [call | {"id": each} for each in range(8)]
    url = f"http://127.0.0.1:{backend.port}"
    answers = post(url, json.dumps(batch), timeout=60).json()
    # The call that passes the bound is answered; those after it are not run.
    assert [len(each.get("result", "")) for each in answers] == [2 + 2 * returned] * 5 + [0] * 3
    too_large = {"code": -32003, "message": "response too large"}
    assert answers[5:] == [{"jsonrpc": "2.0", "id": each, "error": too_large} for each in (5, 6, 7)]
    assert post(url, CHAIN_ID_REQUEST).json() == CHAIN_ID_ANSWER


@pytest.mark.parametrize(
    ("gas", "most"),
    [(None, 50_000_000), (10**9, 50_000_000), (100_000, 100_000)],
    ids=["no gas", "more than a node allows", "less"],
)
@pytest.mark.parametrize("method", ["eth_call", "eth_estimateGas", "eth_sendTransaction"])
def test_calls_through_the_port_are_capped_as_a_node_caps_them(
    connect: Any, method: str, gas: int | None, most: int
) -> None:
    backend = connect(LocalBackend)
    probe = deploy_sandbox_contract(backend, "Probe")
    churn = probe.functions.churn(500_000)  # 100 million gas or so
    message = {"to": probe.address, "data": churn._encode_transaction_data()}
    # The script's own, and its web3's, keep their gas.
    backend.contract_call(probe.functions.churn, [500_000])
    backend.web3.eth.call(message)

    if gas is not None:
        message["gas"] = hex(gas)
    request = {"jsonrpc": "2.0", "id": 1, "method": method, "params": [message, "latest"]}
    url = f"http://127.0.0.1:{backend.port}"
    answered, waited = timed(lambda: post(url, json.dumps(request)).json())
    error = {"code": -32000, "message": f"out of gas: the transaction needs more than {most}"}
    assert answered == {"jsonrpc": "2.0", "id": 1, "error": error}
    assert waited < PROMPT_SECONDS


@pytest.mark.parametrize(
    ("headers", "status"),
    [
        ({"Content-Type": "text/plain"}, 415),
        ({"Content-Type": ""}, 415),
        ({"Content-Type": "application/json; charset=utf-8"}, 200),
        ({"Host": "rebound.example:8545"}, 403),
        ({"Host": "localhost:8545"}, 200),
        ({"Host": "LOCALHOST.:8545"}, 200),
        ({"Host": "localhost.rebound.example"}, 403),
        ({"Host": "127.0.0.2"}, 200),
        ({"Host": "[::1]:8545"}, 200),
    ],
    ids=lambda each: str(each),
)
def test_only_json_for_a_loopback_host_is_taken(
    connect: Any, headers: dict[str, str], status: int
) -> None:
    backend = connect(LocalBackend)
    answered = post(f"http://127.0.0.1:{backend.port}", CHAIN_ID_REQUEST, **headers)
    assert answered.status_code == status
    if status == 200:
        assert answered.json() == CHAIN_ID_ANSWER


@pytest.mark.parametrize("ident", ["NaN", "1e400", "-Infinity", "[NaN]", '{"nested": [1e400]}'])
def test_an_id_that_no_json_can_name_is_an_invalid_request(connect: Any, ident: str) -> None:
    backend = connect(LocalBackend)
    request = CHAIN_ID_REQUEST.replace('"id": 1', f'"id": {ident}')
    answered = post(f"http://127.0.0.1:{backend.port}", f"[{request}]").text

    def refuse(constant: str) -> None:
        raise ValueError(constant)

    invalid = {
        "jsonrpc": "2.0",
        "id": None,
        "error": {"code": -32600, "message": "invalid request"},
    }
    assert json.loads(answered, parse_constant=refuse) == [invalid]

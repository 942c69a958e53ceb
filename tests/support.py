"""Small things that many tests need."""

import ctypes
import http.client
import json
import math
import re
import socket
import threading
import time
from collections.abc import Callable, Iterator
from contextlib import ExitStack, contextmanager, suppress
from datetime import datetime, timezone
from decimal import Decimal
from pathlib import Path
from typing import Any, BinaryIO
from unittest import mock

from hexbytes import HexBytes
from web3 import Web3

from sandbox.anvil import Anvil
from sandbox.server import HOST, JsonServer, Request, read_body
from sandbox.warehouse import Warehouse
from vorn.agents import BaseAgent
from vorn.network import BaseBackend
from vorn.observations import BaseObs

_PROCESS = ctypes.CDLL(None)
# The sanitizers' allocator serves every allocation under them, and holds each freed block in
# quarantine for a while instead of reusing it.
SANITIZED = hasattr(_PROCESS, "__sanitizer_purge_allocator")
_PROCESS.malloc_trim.argtypes = [ctypes.c_size_t]
if SANITIZED:
    _PROCESS.__sanitizer_get_current_allocated_bytes.restype = ctypes.c_size_t

FINE_POOL = "USDC/WETH-0.01"  # a tick spacing of 1: every tick is a range's bound
MIN_TICK, MAX_TICK = -887272, 887272


class Holder(BaseAgent):
    """An agent made from keyword amounts, such as `Holder(USDC=100)`, that seeks no reward."""

    def __init__(self, name: str | None = None, **amounts: int | str) -> None:
        super().__init__({token: Decimal(amount) for token, amount in amounts.items()}, name)

    def reward(self, obs: BaseObs) -> float:
        return 0.0


def give_back_free_memory() -> None:
    """Returns what the allocator holds free to the system, so that memory used afterwards shows
    as growth instead of hiding in what earlier tests freed."""
    if SANITIZED:
        _PROCESS.__sanitizer_purge_allocator()
    else:
        _PROCESS.malloc_trim(0)


def memory_held() -> int:
    """The bytes that the process holds once it has given back what is free. Under the sanitizers
    this is their heap's live bytes: their resident memory also holds their own bookkeeping, the
    shadow of the heap and pages that a purge keeps, which moves by tens of megabytes over fifty
    environments made and dropped, whatever the live bytes do."""
    give_back_free_memory()
    if SANITIZED:
        return _PROCESS.__sanitizer_get_current_allocated_bytes()
    return _status("VmRSS")


@contextmanager
def peak_growth() -> Iterator[Callable[[], int]]:
    """The most that the process's resident memory grows by within the block, in bytes, as the
    kernel's high-water mark records it."""
    give_back_free_memory()
    start = _status("VmRSS")
    Path("/proc/self/clear_refs").write_text("5")  # the high-water mark starts again from here
    peak = [0]
    try:
        yield lambda: peak[0]
    finally:
        peak[0] = _status("VmHWM") - start


def _status(field: str) -> int:
    """A figure in bytes from the kernel's account of this process."""
    match = re.search(rf"^{field}:\s+(\d+) kB$", Path("/proc/self/status").read_text(), re.M)
    assert match, field
    return int(match[1]) * 1024


def next_blocks(anvil: Anvil, count: int) -> tuple[datetime, datetime]:
    """Mines a date range whose start block is the node's latest and that has `count` more."""
    start = anvil.web3.eth.get_block("latest")["timestamp"]
    anvil.mine(count + 1)
    return (
        datetime.fromtimestamp(start + 1, timezone.utc),
        datetime.fromtimestamp(start + 12 * count + 1, timezone.utc),
    )


def bloom_of(logs: Any) -> bytes:
    """The filter of 2048 bits in which each log marks its address and its topics."""
    bloom = 0
    for log in logs:
        for item in [HexBytes(log.address), *log.topics]:
            digest = Web3.keccak(item)
            for i in (0, 2, 4):
                bloom |= 1 << int.from_bytes(digest[i : i + 2], "big") % 2048
    return bloom.to_bytes(256, "big")


def deploy_sandbox_contract(backend: BaseBackend, name: str, *args: Any) -> Any:
    """Deploys one of the sandbox's contracts, which the `sandbox_contracts` fixture makes known,
    and registers it under its name."""
    contract = backend.deploy_live_contract(protocol="AaveV3", name=name, args=list(args))
    backend.register_contract(name, contract)
    return contract


@contextmanager
def nothing_listening() -> Iterator[str]:
    """An address that refuses connections: its port is held, but takes none."""
    with socket.socket() as held:
        held.bind((HOST, 0))
        yield f"http://{HOST}:{held.getsockname()[1]}"


class SilentServer(JsonServer):
    """Takes every request, and answers none before it stops. `requests` counts them."""

    def __init__(self) -> None:
        super().__init__()
        self.requests = 0
        self._stopped = threading.Event()

    def respond(self, request: Request) -> Any:
        self.requests += 1
        self._stopped.wait()
        return None

    def __exit__(self, *exception: object) -> None:
        self._stopped.set()
        super().__exit__(*exception)


class Trickle:
    """An answer whose headers come at once, then its body a byte every `pause` seconds. A
    `compressed` body is a gzip stream whose header never ends, so that its decoder never has
    anything to give. An answer not `sized` gives no length, and so ends when the connection does.
    With `head`, the status line and headers trickle instead, and never end."""

    HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
    LENGTH = b"Content-Length: 100000\r\n"
    GZIP = b"\x1f\x8b\x08\x08\0\0\0\0\0\xff"  # a file name follows, up to a zero byte

    def __init__(
        self, pause: float, compressed: bool = False, head: bool = False, sized: bool = True
    ) -> None:
        self._pause = pause
        self._start = (
            self.HEAD
            + (self.LENGTH if sized else b"")
            + (b"Content-Encoding: gzip\r\n\r\n" + self.GZIP if compressed else b"\r\n")
        )
        self._slowly = b""
        if head:  # the status line and a header, then a header line that grows for ever
            self._start = b""
            self._slowly = self.HEAD + b"X-Wait: "

    def send(
        self, connection: socket.socket, stopped: threading.Event, seconds: float = math.inf
    ) -> None:
        """Trickles onto `connection` until `stopped` is set, `seconds` pass, or the client hangs
        up."""
        ends = time.monotonic() + seconds
        connection.sendall(self._start)
        slowly = iter(self._slowly)
        while not stopped.wait(self._pause) and time.monotonic() < ends:
            connection.sendall(bytes([next(slowly, ord("a"))]))


def read_request(connection: socket.socket) -> BinaryIO:
    """Reads a request on `connection` whole, its head and its body, before a server that answers
    by hand answers it; then the stream that the rest of the connection comes on."""
    stream = connection.makefile("rb")
    stream.readline()  # the request's line
    read_body(stream, http.client.parse_headers(stream))
    return stream


class TricklingServer(JsonServer):
    """Answers every request with a `Trickle` made of these arguments, for as long as it runs or
    for `seconds`, then hangs up. As a proxy, it trickles its answer to `CONNECT`."""

    def __init__(
        self,
        pause: float,
        compressed: bool = False,
        head: bool = False,
        sized: bool = True,
        seconds: float = math.inf,
    ) -> None:
        super().__init__()
        self._trickle = Trickle(pause, compressed, head, sized)
        self._seconds = seconds
        self._stopped = threading.Event()

    def _serve(self, connection: socket.socket) -> None:
        with connection, suppress(OSError):
            read_request(connection)
            self._trickle.send(connection, self._stopped, self._seconds)
        self._connections.discard(connection)

    def __exit__(self, *exception: object) -> None:
        self._stopped.set()
        super().__exit__(*exception)


class TricklingTunnel(JsonServer):
    """A proxy that opens every tunnel after `opening` seconds, and then trickles the start of a
    TLS handshake through it, a byte every `pause` seconds, until `seconds` have passed."""

    OPENED = b"HTTP/1.1 200 Connection established\r\n\r\n"
    HELLO = b"\x16\x03\x03\x40\x00"  # a record of the handshake, of 16 KiB

    def __init__(self, pause: float, opening: float, seconds: float) -> None:
        super().__init__()
        self._pause = pause
        self._opening = opening
        self._seconds = seconds
        self._stopped = threading.Event()

    def _serve(self, connection: socket.socket) -> None:
        with connection, suppress(OSError):
            ends = time.monotonic() + self._seconds
            stream = read_request(connection)  # CONNECT
            if self._stopped.wait(self._opening):
                return
            connection.sendall(self.OPENED)
            record = stream.read(5)  # the client's hello: a record's type, version and length
            stream.read(int.from_bytes(record[3:], "big"))
            connection.sendall(self.HELLO)
            while not self._stopped.wait(self._pause) and time.monotonic() < ends:
                connection.sendall(b"\0")
        self._connections.discard(connection)

    def __exit__(self, *exception: object) -> None:
        self._stopped.set()
        super().__exit__(*exception)


class RedirectingServer(JsonServer):
    """Sends every request elsewhere on itself, its answer's status line at once and the rest
    after `seconds`."""

    STATUS = b"HTTP/1.1 307 Temporary Redirect\r\n"
    REST = b"Location: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"

    def __init__(self, seconds: float = 0) -> None:
        super().__init__()
        self._seconds = seconds
        self._stopped = threading.Event()

    def _serve(self, connection: socket.socket) -> None:
        with connection, suppress(OSError):
            read_request(connection)
            connection.sendall(self.STATUS)
            if not self._stopped.wait(self._seconds):
                connection.sendall(self.REST)
        self._connections.discard(connection)

    def __exit__(self, *exception: object) -> None:
        self._stopped.set()
        super().__exit__(*exception)


def key_logging_in_at(warehouse: Warehouse, url: str, folder: Path) -> str:
    """The path of a copy of the warehouse's key whose token endpoint is at `url`."""
    key = json.loads(Path(warehouse.environ["WAREHOUSE_CREDENTIALS"]).read_text())
    path = folder / "key-elsewhere.json"
    path.write_text(json.dumps(key | {"token_uri": f"{url}/token"}))
    return str(path)


# What a JSON-RPC client says its body is.
JSON_HEADERS = {"Content-Type": "application/json"}
CHAIN_ID_REQUEST = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "eth_chainId", "params": []})
CHAIN_ID_HEADERS = (
    "POST / HTTP/1.0\r\nContent-Type: application/json\r\n"
    f"Content-Length: {len(CHAIN_ID_REQUEST)}\r\n\r\n"
)
CHAIN_ID_POST = (CHAIN_ID_HEADERS + CHAIN_ID_REQUEST).encode()
CHAIN_ID_ANSWER = {"jsonrpc": "2.0", "id": 1, "result": hex(31337)}  # of a local chain
PARSE_ERROR_ANSWER = {
    "jsonrpc": "2.0",
    "id": None,
    "error": {"code": -32700, "message": "parse error"},
}


def raw_post(body: str | bytes, *headers: str) -> bytes:
    """A POST of JSON as a client puts it on the wire, with a length unless `headers` give one."""
    body = body.encode() if isinstance(body, str) else body
    head = ["POST / HTTP/1.0", "Content-Type: application/json", *headers]
    if not any(header.startswith(("Transfer-Encoding", "Content-Length")) for header in headers):
        head.append(f"Content-Length: {len(body)}")
    return "\r\n".join([*head, "", ""]).encode() + body


def byte_by_byte(data: bytes) -> list[bytes]:
    return [bytes([byte]) for byte in data]


def open_client(stack: ExitStack, port: int, *parts: bytes, pause: float = 0) -> socket.socket:
    """A connection to `port` that sends `parts`, waiting `pause` seconds before each, from a
    thread of its own until it is dropped; `stack` closes it."""
    connection = stack.enter_context(socket.create_connection((HOST, port), 5))

    def send() -> None:
        for part in parts:
            time.sleep(pause)
            try:
                connection.sendall(part)
            except OSError:
                return

    threading.Thread(target=send, daemon=True).start()
    return connection


@contextmanager
def name_that(fault: str) -> Iterator[str]:
    """The URL of a name whose resolver is silent, and which is given up after 10 seconds as
    glibc's is (`"silent resolver"`), or that has five addresses, each of which drops every
    packet that opens a connection (`"drops"`): given the whole timeout each, they would take
    longer than the tests' bounds, which allow a warehouse twice its timeout and its patience.
    Other names are looked up as ever."""
    name, look_up = "unreachable.test", socket.getaddrinfo
    with ExitStack() as stack:
        stack.callback((stopped := threading.Event()).set)  # ends the lookups left running
        port = stack.enter_context(_full_listener("127.0.0.2", 0)).getsockname()[1]
        addresses = [(f"127.0.0.{host}", port) for host in range(2, 7)]
        for address in addresses[1:]:
            stack.enter_context(_full_listener(*address))

        def fake(host: Any, *args: Any, **kwargs: Any) -> Any:
            if host != name:
                return look_up(host, *args, **kwargs)
            if fault == "silent resolver":
                stopped.wait(10)
                raise socket.gaierror(socket.EAI_AGAIN, "Temporary failure in name resolution")
            return [(socket.AF_INET, socket.SOCK_STREAM, 6, "", address) for address in addresses]

        stack.enter_context(mock.patch("socket.getaddrinfo", fake))
        yield f"http://{name}:{port}"


@contextmanager
def _full_listener(host: str, port: int) -> Iterator[socket.socket]:
    """A listener whose queue is full, which it stays while it takes none: Linux then drops each
    packet that opens a connection, and the client sends it again a second later, and so on."""
    with socket.socket() as listener, ExitStack() as taken:
        listener.bind((host, port))
        listener.listen(0)
        while True:
            try:  # a connection more, until one is not taken
                taken.enter_context(socket.create_connection(listener.getsockname(), 0.1))
            except TimeoutError:
                break
        yield listener

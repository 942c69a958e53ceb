"""Serves a simulated chain's JSON-RPC on the loopback interface."""

import atexit
import io
import json
import socket
import threading
import time
from collections.abc import Iterator
from contextlib import contextmanager, suppress
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler
from socketserver import TCPServer
from typing import TYPE_CHECKING, Any

from web3.exceptions import ContractLogicError

from vorn.common.utils import parse_json
from vorn.network._web3 import Answer

if TYPE_CHECKING:
    from _typeshed import WriteableBuffer


@dataclass(eq=False)
class _Client:
    connection: socket.socket
    deadline: float
    answering: bool = False
    dropped: bool = False

    def drop(self) -> None:
        """Wakes its thread from any read or write; the thread itself closes the connection."""
        if not self.dropped:
            self.dropped = True
            with suppress(OSError):
                self.connection.shutdown(socket.SHUT_RDWR)


class Server(TCPServer):
    """Takes its port when it is made, and answers between `start` and `stop`, each client on a
    thread of its own and at most `max_clients` at once."""

    allow_reuse_address = True
    request_queue_size = 64
    max_clients = 32

    def __init__(self, port: int | None) -> None:
        try:
            super().__init__(("127.0.0.1", port or 0), _Handler)
        except OSError as error:
            raise OSError(error.errno, f"Cannot serve on port {port}: {error.strerror}") from None
        self.port: int = self.server_address[1]
        self._thread = threading.Thread(target=self._serve, name="vorn JSON-RPC", daemon=True)
        self._stopping = False
        # In the order they came. Only a client's own thread closes its connection, and only once
        # it is out of here, so that no other thread touches a closed one.
        self._clients: dict[socket.socket, _Client] = {}
        self._changed = threading.Condition()
        self._threads: list[threading.Thread] = []  # the clients', some of which may have ended

    def start(self, answer: Answer) -> None:
        self._answer = answer
        self._thread.start()
        atexit.register(self.stop)  # the threads must be out of the chain before Python ends

    def stop(self) -> None:
        """Drops every client, and waits only for the answers that are in the chain already."""
        atexit.unregister(self.stop)
        with self._changed:
            self._stopping = True
            for client in self._clients.values():
                client.drop()
            self._changed.notify_all()
        if self._thread.is_alive():
            with suppress(OSError):
                socket.create_connection(("127.0.0.1", self.port)).close()  # wakes it
            self._thread.join()
        for thread in self._threads:
            thread.join()
        self.server_close()

    def _serve(self) -> None:
        while not self._stopping:
            self.handle_request()

    def process_request(self, request: Any, client_address: Any) -> None:
        deadline = time.monotonic() + _Handler.timeout
        with self._changed:
            while len(self._clients) >= self.max_clients and not self._stopping:
                # The client that has waited longest for its request makes room; one whose answer
                # is under way is let finish.
                if not any(client.dropped for client in self._clients.values()):
                    waiting = (each for each in self._clients.values() if not each.answering)
                    if oldest := next(waiting, None):
                        oldest.drop()
                self._changed.wait()
            if self._stopping:
                self.shutdown_request(request)
                return
            thread = threading.Thread(
                target=self._serve_client,
                args=(request, client_address),
                name="vorn JSON-RPC client",
                daemon=True,
            )
            self._clients[request] = _Client(request, deadline)
        self._threads = [*(each for each in self._threads if each.is_alive()), thread]
        thread.start()

    def _serve_client(self, request: Any, client_address: Any) -> None:
        try:
            self.finish_request(request, client_address)
        except Exception:
            self.handle_error(request, client_address)
        finally:
            with self._changed:
                del self._clients[request]
                self._changed.notify_all()
            self.shutdown_request(request)

    def deadline(self, connection: socket.socket) -> float:
        with self._changed:
            return self._clients[connection].deadline

    @contextmanager
    def answering(self, connection: socket.socket) -> Iterator[None]:
        """Lets the client's request into the chain, unless the client can no longer be answered."""
        with self._changed:
            client = self._clients[connection]
            if self._stopping or client.dropped:
                raise ConnectionAbortedError
            client.answering = True
        try:
            yield
        finally:
            with self._changed:
                client.answering = False

    def handle_error(self, request: Any, client_address: Any) -> None:
        """A client that hangs up or speaks no HTTP is none of the script's business."""

    def respond(self, request: Any) -> dict[str, Any]:
        if not isinstance(request, dict) or "method" not in request:
            return _error(None, -32600, "invalid request")
        ident = request.get("id")
        try:
            result = self._answer(request["method"], request.get("params") or [])
        except ContractLogicError as revert:
            return _error(ident, 3, revert.message, data=revert.data)
        except NotImplementedError as error:
            return _error(ident, -32601, str(error))
        except Exception as error:
            return _error(ident, -32000, str(error))
        return {"jsonrpc": "2.0", "id": ident, "result": result}


def _error(ident: Any, code: int, message: str | None, **details: Any) -> dict[str, Any]:
    return {"jsonrpc": "2.0", "id": ident, "error": {"code": code, "message": message, **details}}


def _content_length(header: str) -> int | None:
    """The body's length, or None for a header that gives none."""
    with suppress(ValueError):
        if (length := int(header)) >= 0:
            return length
    return None


class _Arrival(io.RawIOBase):
    """What a client sends, read against a deadline that no trickle of bytes puts off."""

    def __init__(self, connection: socket.socket, deadline: float) -> None:
        super().__init__()
        self._connection = connection
        self._deadline = deadline

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: "WriteableBuffer") -> int:
        left = self._deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError
        self._connection.settimeout(left)
        return self._connection.recv_into(buffer)


class _Handler(BaseHTTPRequestHandler):
    server: Server
    # The whole request must arrive within this many seconds of its connection being taken, and the
    # client must take the answer within as many again.
    timeout = 5

    def setup(self) -> None:
        super().setup()
        deadline = self.server.deadline(self.request)
        self.rfile = io.BufferedReader(_Arrival(self.connection, deadline))

    def do_POST(self) -> None:
        length = _content_length(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length or 0)
        if length is not None and len(body) < length:
            return  # the client hung up, or was dropped, before its request was whole
        self.connection.settimeout(self.timeout)
        response: Any
        with self.server.answering(self.request):
            try:
                if length is None:
                    raise ValueError("Content-Length is no number of bytes")
                request = parse_json(body)
            except ValueError:
                response = _error(None, -32700, "parse error")
            else:
                respond = self.server.respond
                batch = type(request) is list
                response = list(map(respond, request)) if batch else respond(request)
        body = json.dumps(response).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format: str, *args: Any) -> None:
        pass

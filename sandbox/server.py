"""Small JSON servers on the loopback interface, each on a free port and a thread of its own."""

import json
import secrets
import socket
import threading
from collections.abc import Callable
from contextlib import suppress
from dataclasses import dataclass
from email.message import Message
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler
from typing import Any, BinaryIO, TypeVar
from urllib.parse import parse_qsl, urlsplit

from vorn.common.utils import parse_json

HOST = "127.0.0.1"

_Server = TypeVar("_Server", bound="JsonServer")


@dataclass(frozen=True)
class Request:
    method: str
    path: str
    query: dict[str, str]
    headers: Message
    body: bytes


def read_body(stream: BinaryIO, headers: Message) -> bytes:
    """The body that `headers` announce, by its length or in chunks, read whole: Linux resets a
    connection that is closed with a client's bytes unread, which throws away whatever of the answer
    is still on its way."""
    if "chunked" not in headers.get("Transfer-Encoding", "").lower():
        return stream.read(int(headers.get("Content-Length", 0)))
    body = bytearray()
    while size := int(stream.readline().split(b";")[0], 16):
        body += stream.read(size)
        stream.readline()  # the line's end after each chunk
    while stream.readline().strip():  # the trailer's fields, up to an empty line
        pass
    return bytes(body)


class HttpError(Exception):
    """Raised while answering a request, to reply with `status` and the JSON value `body`."""

    def __init__(self, status: int, body: Any = None) -> None:
        super().__init__(status, body)
        self.status = status
        self.body = body


class JsonServer:
    """Serves `respond` for the length of a `with` block."""

    def __init__(self) -> None:
        self._listener = socket.create_server((HOST, 0))
        self._address = self._listener.getsockname()
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._connections: set[socket.socket] = set()
        self._stopping = False
        self.url = f"http://{HOST}:{self._address[1]}"

    def respond(self, request: Request) -> Any:
        """The reply as a JSON value, or as bytes if it is encoded already."""
        raise NotImplementedError

    def __enter__(self: _Server) -> _Server:
        self._acceptor.start()
        return self

    def __exit__(self, *_: object) -> None:
        self._stopping = True
        socket.create_connection(self._address).close()  # Wakes the acceptor, which never polls.
        self._acceptor.join()
        self._listener.close()
        # Clients keep connections alive, and would otherwise go on getting answers.
        for connection in self._connections.copy():
            with suppress(OSError):
                connection.shutdown(socket.SHUT_RDWR)

    def _accept(self) -> None:
        while not self._stopping:
            connection, _ = self._listener.accept()
            self._connections.add(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection: socket.socket) -> None:
        with connection, suppress(OSError):
            _Handler(connection, self._address, self)  # type: ignore[arg-type]
        self._connections.discard(connection)


class _Handler(BaseHTTPRequestHandler):
    server: JsonServer  # type: ignore[assignment]
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # Headers and body are two writes: 40 ms apart otherwise.

    def _answer(self) -> None:
        target = urlsplit(self.path)
        body = read_body(self.rfile, self.headers)
        query = dict(parse_qsl(target.query))
        try:
            reply = self.server.respond(
                Request(self.command, target.path, query, self.headers, body)
            )
            status = int(HTTPStatus.OK)
        except HttpError as error:
            reply, status = error.body, error.status

        payload = reply if isinstance(reply, bytes) else json.dumps(reply).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = _answer

    def log_message(self, format: str, *args: Any) -> None:
        pass


class RpcError(Exception):
    """Raised by a JSON-RPC handler, to answer with an error object."""

    SERVER_ERROR = -32000
    PARSE_ERROR = -32700
    METHOD_NOT_FOUND = -32601
    INTERNAL_ERROR = -32603

    def __init__(self, message: str, code: int = SERVER_ERROR, data: Any = None) -> None:
        super().__init__(message)
        self.error = {"code": code, "message": message} | ({} if data is None else {"data": data})


class JsonRpcServer(JsonServer):
    """Answers JSON-RPC calls, single or batched, with `handle(method, params)`.

    `url` ends in a random key, as a provider's does: ports are reused, and whatever a client
    remembers about one node must not be taken for another's.
    """

    def __init__(self, handle: Callable[[str, list[Any]], Any]) -> None:
        super().__init__()
        self._handle = handle
        self._path = f"/{secrets.token_hex(16)}"
        self.url += self._path

    def respond(self, request: Request) -> Any:
        if request.path != self._path:
            raise HttpError(HTTPStatus.UNAUTHORIZED, {"error": "unknown key"})
        try:
            calls = parse_json(request.body)
        except ValueError:
            return {
                "jsonrpc": "2.0",
                "id": None,
                "error": RpcError("parse error", RpcError.PARSE_ERROR).error,
            }
        return [self._call(c) for c in calls] if isinstance(calls, list) else self._call(calls)

    def _call(self, call: dict[str, Any]) -> dict[str, Any]:
        try:
            outcome = {"result": self._handle(call["method"], call.get("params", []))}
        except RpcError as error:
            outcome = {"error": error.error}
        except HttpError:
            raise
        except Exception as error:  # A dropped connection would be retried, and hide the cause.
            outcome = {"error": RpcError(repr(error), RpcError.INTERNAL_ERROR).error}
        return {"jsonrpc": "2.0", "id": call.get("id"), **outcome}

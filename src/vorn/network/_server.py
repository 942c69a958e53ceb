"""Serves a simulated chain's JSON-RPC on the loopback interface.

One event loop reads every connection, and hands whole requests to the chain, which answers one
call at a time on a thread of its own. An idle or slow client costs a socket until its deadline;
stopping closes the listener and every connection at once.
"""

import asyncio
import atexit
import ipaddress
import json
import math
import os
import queue
import selectors
import socket
import threading
from collections.abc import Generator
from concurrent.futures import Future
from typing import Any, cast
from urllib.parse import urlsplit

from aiohttp import HttpVersion11, web
from aiohttp.hdrs import EXPECT
from web3.exceptions import ContractLogicError

from vorn.common.forks import leave_to_parent
from vorn.common.utils import parse_json
from vorn.network._web3 import Answer

JSON = "application/json"
CONTINUE = "100-continue"
LOCALHOST = ("localhost", "localhost.")  # the name, and its fully qualified form
# The bounds that nodes keep.
MAX_BODY_BYTES = 5 * 2**20
MAX_BATCH_ANSWER_BYTES = 25_000_000
BACKLOG = 1024  # connections that the kernel holds for the loop to take


class Server:
    """Takes its port when it is made, and answers between `start` and `stop`."""

    # Each request must arrive whole within this many seconds of its connection being taken, or of
    # the answer before it being ready; the client's taking of that answer counts against it.
    arrival_seconds: float = 5

    def __init__(self, port: int | None) -> None:
        try:
            listener = socket.create_server(("127.0.0.1", port or 0), backlog=BACKLOG)
        except OSError as error:
            raise OSError(error.errno, f"Cannot serve on port {port}: {error.strerror}") from None
        self._socket = _Listener(fileno=listener.detach())
        leave_to_parent(self._socket)
        self.port: int = self._socket.getsockname()[1]
        # A forked child holds copies of the loop, which are this process's alone to stop. The loop
        # polls, since the child would share an epoll's set of sockets, and its copy's end would
        # empty it.
        self._owner = os.getpid()
        self._loop = asyncio.SelectorEventLoop(selectors.PollSelector())
        self._thread = threading.Thread(target=self._serve, name="vorn JSON-RPC", daemon=True)
        self._stopped = asyncio.Event()
        self._stopping = threading.Event()  # read by the chain's thread before each call
        # Each request's calls still to run, and its answer.
        self._calls: queue.SimpleQueue[tuple[Generator[None, None, str], Future[str]] | None] = (
            queue.SimpleQueue()
        )
        self._chain = threading.Thread(target=self._call, name="vorn JSON-RPC chain", daemon=True)

    def start(self, answer: Answer) -> None:
        self._answer = answer
        self._chain.start()
        self._thread.start()
        atexit.register(self.stop)  # the threads must be out of the chain before Python ends

    def stop(self) -> None:
        """Drops every client, and waits only for the call that is in the chain already."""
        atexit.unregister(self.stop)
        if os.getpid() != self._owner:
            return
        self._stopping.set()
        if self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._stopped.set)
            self._thread.join()
        if self._chain.is_alive():
            self._calls.put(None)
            self._chain.join()
        self._socket.close()
        self._loop.close()

    def _serve(self) -> None:
        self._loop.run_until_complete(self._serving())

    async def _serving(self) -> None:
        server = web.Server(self._handle, handler_cancellation=True)
        # Bodies are taken as they come, as nodes take them: a compressed one is no JSON.
        limits = {"access_log": None, "lingering_time": 0, "auto_decompress": False}
        listener = await self._loop.create_server(
            lambda: _Connection(server, self.arrival_seconds, loop=self._loop, **limits),
            sock=self._socket,
            backlog=BACKLOG,  # which the loop sets again, to a hundred unless told
        )
        await self._stopped.wait()
        listener.close()
        # A connection being taken as the listener closes is dropped once it is made.
        while others := asyncio.all_tasks() - {asyncio.current_task()}:
            for connection in server.connections:
                cast(_Connection, connection).drop()
            await asyncio.gather(*others, return_exceptions=True)

    def _call(self) -> None:
        """Takes the requests' calls a call at a time, each request in its turn; none of a request
        whose client is gone, nor any once the port is stopping."""
        while (queued := self._calls.get()) is not None:
            steps, outcome = queued
            if self._stopping.is_set() or outcome.cancelled():
                outcome.cancel()
                continue
            try:
                next(steps)
            except StopIteration as answered:
                if outcome.set_running_or_notify_cancel():
                    outcome.set_result(answered.value)
            except BaseException as error:
                if outcome.set_running_or_notify_cancel():
                    outcome.set_exception(error)
            else:
                self._calls.put(queued)

    async def _handle(self, request: web.BaseRequest) -> web.StreamResponse:
        connection = request.protocol
        assert isinstance(connection, _Connection)
        if not _is_loopback(request.headers.get("Host")):
            raise web.HTTPForbidden(text="The host must be a loopback name or address")
        if request.method != "POST":
            raise web.HTTPMethodNotAllowed(request.method, ["POST"])
        if request.content_type != JSON:
            raise web.HTTPUnsupportedMediaType(text="The content type must be application/json")
        if (length := request.content_length or 0) > MAX_BODY_BYTES:
            raise web.HTTPRequestEntityTooLarge(MAX_BODY_BYTES, length)
        if request.version >= HttpVersion11 and request.headers.get(EXPECT, "").lower() == CONTINUE:
            # The client waits for leave before it sends its body, as curl does for a large one.
            await request.writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = await request.clone(client_max_size=MAX_BODY_BYTES).read()
        connection.arrived()
        try:
            calls = parse_json(body)
        except ValueError:
            answer = _PARSE_ERROR
        else:
            answer = await self._answered(calls)
        connection.expect_request()
        return web.Response(text=answer, content_type=JSON)

    async def _answered(self, calls: Any) -> str:
        outcome: Future[str] = Future()  # cancelled with the handler if the client goes
        self._calls.put((self._answering(calls), outcome))
        return await asyncio.wrap_future(outcome)

    def _answering(self, calls: Any) -> Generator[None, None, str]:
        """Runs a call at each step, and returns the request's answer. Beyond the bound on a
        batch's answer, its calls are answered with an error unrun."""
        if type(calls) is not list:
            return json.dumps(self._respond(calls))
        answers: list[str] = []
        size = 0
        for call in calls:
            if size > MAX_BATCH_ANSWER_BYTES:
                answers.append(json.dumps(_too_large(call)))
                continue
            answers.append(json.dumps(self._respond(call)))
            size += len(answers[-1])
            yield
        return f"[{','.join(answers)}]"

    def _respond(self, request: Any) -> dict[str, Any]:
        if not isinstance(request, dict) or "method" not in request or not _named(request):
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


# A fork waits for a connection being taken, so that none is left to a child untold.
_TAKING = threading.Lock()
os.register_at_fork(
    before=_TAKING.acquire, after_in_parent=_TAKING.release, after_in_child=_TAKING.release
)


class _Listener(socket.socket):
    """Leaves each connection that the loop takes to this process, in a forked child."""

    def accept(self) -> tuple[socket.socket, Any]:
        with _TAKING:
            connection, address = super().accept()
            leave_to_parent(connection)
        return connection, address


class _Connection(web.RequestHandler):
    """A client's connection, dropped unless each of its requests arrives whole in time."""

    def __init__(self, server: web.Server, arrival_seconds: float, **settings: Any) -> None:
        super().__init__(server, **settings)
        self._arrival_seconds = arrival_seconds
        self._deadline: asyncio.TimerHandle | None = None

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        super().connection_made(transport)
        self.expect_request()

    def connection_lost(self, exc: BaseException | None) -> None:
        self.arrived()
        super().connection_lost(exc)

    def expect_request(self) -> None:
        self.arrived()
        self._deadline = asyncio.get_running_loop().call_later(self._arrival_seconds, self.drop)

    def arrived(self) -> None:
        if self._deadline is not None:
            self._deadline.cancel()

    def drop(self) -> None:
        """Hangs up at once, whatever is left to read or write."""
        if self.transport is not None:
            self.transport.abort()

    def handle_error(
        self,
        request: web.BaseRequest,
        status: int = 500,
        exc: BaseException | None = None,
        message: str | None = None,
    ) -> web.StreamResponse:
        """What speaks no HTTP is answered as what is no JSON, and is none of the script's
        business; a fault of the port's own is logged as aiohttp logs it."""
        if status != 400:
            return super().handle_error(request, status, exc, message)
        response = web.Response(status=status, text=_PARSE_ERROR, content_type=JSON)
        response.force_close()
        return response


def _is_loopback(host: str | None) -> bool:
    """Whether a request's `Host` names this machine, so that no page whose name was made to lead
    here can drive the chain. A client that names no host is no browser."""
    if host is None:
        return True
    try:
        name = urlsplit(f"//{host}").hostname
        return name in LOCALHOST or ipaddress.ip_address(name or "").is_loopback
    except ValueError:
        return False


def _error(ident: Any, code: int, message: str | None, **details: Any) -> dict[str, Any]:
    return {"jsonrpc": "2.0", "id": ident, "error": {"code": code, "message": message, **details}}


_PARSE_ERROR = json.dumps(_error(None, -32700, "parse error"))


def _named(call: dict[str, Any]) -> bool:
    """Whether an answer can name the call's id, which is a string, a number or null, as nodes
    take it. `1e400` and `NaN` parse, but no JSON number is either, and a rounded one would name
    another call; an array or an object may hold them."""
    ident = call.get("id")
    if isinstance(ident, float):
        return math.isfinite(ident)
    return not isinstance(ident, list | dict)


def _too_large(call: Any) -> dict[str, Any]:
    ident = call.get("id") if isinstance(call, dict) and _named(call) else None
    return _error(ident, -32003, "response too large")

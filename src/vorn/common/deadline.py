"""Requests that end by a deadline, counted from their start, however slowly an answer comes.

The timeout of `requests` bounds each read, so a server that trickles its answer a byte at a time
could hold a request for good, whether it trickles the headers or the body, and a decoder reads on
while it has nothing to give. Here a watchdog shuts the sockets that a request uses when its time
is up, which wakes whatever read is under way. They are known through the pools of an adapter that
`watch` has been given: a pool tells the deadline of the thread that sends the socket of each
connection that it puts to use, and each socket that such a connection opens, and takes a socket
back when its connection returns to the pool, so that a connection that another thread takes next
is not shut under it. The socket itself is what counts, not its connection: `http.client` lets go
of a connection's socket before the body of an answer that ends the connection is read.
"""

import functools
import heapq
import itertools
import math
import socket
import threading
import time
from collections.abc import Iterator
from contextlib import contextmanager, suppress
from typing import Any

import requests
from requests.adapters import HTTPAdapter
from urllib3 import PoolManager
from urllib3.connection import HTTPConnection
from urllib3.connectionpool import HTTPConnectionPool

# How often the watchdog shuts again, once the time is up, a connection that was still being made.
_AGAIN_SECONDS = 0.05

_current = threading.local()


class _Deadline:
    def __init__(self, seconds: float) -> None:
        self._lock = threading.Lock()
        self._sockets: list[socket.socket] = []
        self.ended = False
        self.cut = False
        _WATCHDOG.expect(self, time.monotonic() + seconds)

    def add(self, sock: socket.socket | None) -> None:
        if sock is not None:
            with self._lock:
                self._sockets.append(sock)

    def remove(self, sock: socket.socket | None) -> None:
        with self._lock, suppress(ValueError):
            self._sockets.remove(sock)  # type: ignore[arg-type]

    def end(self) -> None:
        with self._lock:
            self.ended = True
            self._sockets.clear()

    def shut(self) -> bool:
        """Shuts the sockets now, and tells whether the request is still under way."""
        with self._lock:
            if self.ended:
                return False
            self.cut = True
            for sock in self._sockets:
                # The plain socket's, which leaves TLS's state to the reading thread.
                with suppress(OSError, ValueError):
                    socket.socket.shutdown(sock, socket.SHUT_RDWR)
            return True


class _Watchdog:
    """One thread for every deadline of the process, asleep until the nearest: a thread started
    for each request would cost a node's read a third more."""

    def __init__(self) -> None:
        self._changed = threading.Condition()
        self._due: list[tuple[float, int, _Deadline]] = []  # a heap, the nearest first
        self._order = itertools.count()  # equal times are taken in turn, not compared further
        self._thread: threading.Thread | None = None

    def expect(self, deadline: _Deadline, when: float) -> None:
        with self._changed:
            nearest = self._due[0][0] if self._due else math.inf
            heapq.heappush(self._due, (when, next(self._order), deadline))
            if self._thread is None or not self._thread.is_alive():  # as in a forked process
                self._thread = threading.Thread(target=self._watch, name="vorn deadlines")
                self._thread.daemon = True
                self._thread.start()
            elif when < nearest:
                self._changed.notify()

    def _watch(self) -> None:
        while True:
            with self._changed:
                while self._due and self._due[0][2].ended:
                    heapq.heappop(self._due)
                wait = self._due[0][0] - time.monotonic() if self._due else None
                if wait is None or wait > 0:
                    self._changed.wait(wait)
                    continue
                _, _, due = heapq.heappop(self._due)
            # Again and again: a connection that was being made may open its socket after the
            # time is up, or another connection may be tried.
            if due.shut():
                self.expect(due, time.monotonic() + _AGAIN_SECONDS)


_WATCHDOG = _Watchdog()


@contextmanager
def within(seconds: float) -> Iterator[None]:
    """Ends the requests that this thread sends in the block, through adapters that `watch` has
    been given, `seconds` after it starts, with `requests.ReadTimeout`. Reading a streamed body
    belongs in the block, for the deadline to bound it."""
    if seconds == math.inf:
        yield
        return
    outer = getattr(_current, "deadline", None)
    deadline = _current.deadline = _Deadline(seconds)
    try:
        yield
    except Exception:
        if deadline.cut:  # whatever the shut socket made the libraries raise
            raise requests.ReadTimeout("The answer did not arrive in time") from None
        raise
    finally:
        deadline.end()
        _current.deadline = outer


def watch(adapter: HTTPAdapter) -> None:
    """Lets `within` bound the requests that `adapter` sends, directly or through a proxy. Its
    pool managers keep their settings, TLS's included: only the pools they make from now on
    differ, and only in telling the deadline."""
    _watch(adapter.poolmanager)
    adapter.proxy_manager = _Managers(adapter.proxy_manager)


def _watch(manager: PoolManager) -> None:
    manager.pool_classes_by_scheme = {
        scheme: _watched(pool) for scheme, pool in manager.pool_classes_by_scheme.items()
    }
    manager.clear()  # pools made before would serve on, unwatched


class _Managers(dict[str, PoolManager]):
    """The proxies' managers of an adapter, which it makes when a proxy is first used."""

    def __init__(self, managers: dict[str, PoolManager]) -> None:
        super().__init__()
        for proxy, manager in managers.items():
            self[proxy] = manager

    def __setitem__(self, proxy: str, manager: PoolManager) -> None:
        _watch(manager)
        super().__setitem__(proxy, manager)


def _deadline() -> _Deadline | None:
    return getattr(_current, "deadline", None)


class _WatchedPool:
    """What a pool does besides its own work with the connections that it puts to use and takes
    back."""

    def _make_request(self, conn: HTTPConnection, *args: Any, **kwargs: Any) -> Any:
        if (deadline := _deadline()) is not None:
            deadline.add(conn.sock)  # one that the pool held; a new one comes from `connect`
        return super()._make_request(conn, *args, **kwargs)  # type: ignore[misc]

    def _put_conn(self, conn: HTTPConnection | None) -> None:
        if conn is not None and (deadline := _deadline()) is not None:
            deadline.remove(conn.sock)
        super()._put_conn(conn)  # type: ignore[misc]


class _WatchedConnection:
    def connect(self) -> None:
        super().connect()  # type: ignore[misc]
        if (deadline := _deadline()) is not None:
            deadline.add(self.sock)  # type: ignore[attr-defined]


@functools.cache
def _watched(pool: type[HTTPConnectionPool]) -> type[HTTPConnectionPool]:
    """`pool`, the plain, TLS or SOCKS pool that a manager would make, telling the deadline."""
    if issubclass(pool, _WatchedPool):
        return pool
    connection = type(
        f"Watched{pool.ConnectionCls.__name__}", (_WatchedConnection, pool.ConnectionCls), {}
    )
    return type(f"Watched{pool.__name__}", (_WatchedPool, pool), {"ConnectionCls": connection})

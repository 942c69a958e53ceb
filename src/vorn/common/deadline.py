"""Requests that end by a deadline, counted from their start, however slowly an answer comes.

The timeout of `requests` bounds each read, so a server that trickles its answer a byte at a time
could hold a request for good, whether it trickles the headers or the body, and a decoder reads on
while it has nothing to give. Here a watchdog shuts the sockets that a request uses when its time
is up, which wakes whatever read is under way. They are known through the pools of an adapter that
`watch` has been given: a pool tells the deadline of the thread that sends the socket of each
connection that it puts to use, and such a connection each socket that it takes, as soon as it has
it (a proxy's answer to a tunnel is read before `connect` returns). A socket that comes after the
time is up is shut as it comes. A pool takes a socket back when its connection returns to the
pool, so that a connection that another thread takes next is not shut under it. The socket
itself is what counts, not its connection: `http.client` lets go of a connection's socket before
the body of an answer that ends the connection is read.

Making a connection is bounded too, however many addresses its name has: each is tried in the
time left. The name is looked up on a thread of its own, which is waited for as long, since the
resolver has no timeout of its own and would hold a request for ten seconds or more.

A request that the deadline cut has failed, however whole its answer looks: one that ends with the
connection reads as complete when its socket is shut.
"""

import concurrent.futures
import functools
import ipaddress
import math
import os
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
from urllib3.exceptions import ConnectTimeoutError, NameResolutionError
from urllib3.util.connection import allowed_gai_family

from vorn.common.forks import leave_to_parent

_current = threading.local()
_LEAST = 1e-3  # the shortest timeout given to a socket, whose time is up


class _Deadline:
    def __init__(self, seconds: float, outer: "_Deadline | None") -> None:
        self._lock = threading.Lock()
        self._sockets: set[socket.socket] = set()
        self.ended = False
        self.passed = False  # the time is up
        self.cut = False  # and a socket that the request was using was shut for it
        self.when = time.monotonic() + seconds
        if outer is not None:  # whose sockets opened in here it would not know of
            self.when = min(self.when, outer.when)
        _WATCHDOG.expect(self)

    def add(self, sock: object) -> None:
        if (sock := _plain(sock)) is None:
            return
        with self._lock:
            if self.ended:
                return
            if self.passed:  # a connection made after the time was up
                self.cut |= _shut(sock)
            else:
                self._sockets.add(sock)

    def bounding(self, timeout: object) -> float:
        """`timeout`, a socket's, or the time left if that is sooner; never none, which would
        make the socket not block."""
        left = max(self.when - time.monotonic(), _LEAST)
        return min(timeout, left) if isinstance(timeout, int | float) else left

    def remove(self, sock: object) -> None:
        with self._lock:
            self._sockets.discard(_plain(sock))  # type: ignore[arg-type]

    def end(self) -> bool:
        """Whether the deadline cut the request, once a shutting under way has told."""
        with self._lock:
            self.ended = True
            self._sockets.clear()
        _WATCHDOG.forget(self)
        return self.cut

    def shut(self) -> None:
        with self._lock:
            if self.ended:
                return
            self.passed = True
            # A socket that is closed already, or whose descriptor TLS took, has nothing to cut.
            open_ones = [sock for sock in self._sockets if _shut(sock)]
            self.cut = bool(open_ones)
            self._sockets.clear()


def _plain(sock: object) -> socket.socket | None:
    """The socket that `sock` is, or that it lies over: TLS within a proxy's TLS is no socket."""
    sock = getattr(sock, "socket", sock)
    return sock if isinstance(sock, socket.socket) else None


def _shut(sock: socket.socket) -> bool:
    """Whether `sock` was open, and is shut now."""
    try:
        # The plain socket's, which leaves TLS's state to the reading thread.
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except (OSError, ValueError):
        return False
    return True


class _Watchdog:
    """One thread for every deadline of the process, asleep until the nearest: a thread started
    for each request would cost a node's read a third more. It holds the deadlines under way only,
    which are as many as the requests in flight, so that it finds the nearest by looking at each."""

    def __init__(self) -> None:
        self._changed = threading.Condition()
        self._due: set[_Deadline] = set()
        self._waking = math.inf  # when the thread wakes by itself
        self._thread: threading.Thread | None = None

    def expect(self, deadline: _Deadline) -> None:
        with self._changed:
            self._due.add(deadline)
            if self._thread is None:
                self._thread = threading.Thread(target=self._watch, name="vorn deadlines")
                self._thread.daemon = True
                self._thread.start()
            elif deadline.when < self._waking:
                self._changed.notify()

    def forget(self, deadline: _Deadline) -> None:
        with self._changed:
            self._due.discard(deadline)

    def _watch(self) -> None:
        while True:
            with self._changed:
                now = time.monotonic()
                passed = [deadline for deadline in self._due if deadline.when <= now]
                if not passed:
                    self._waking = min((deadline.when for deadline in self._due), default=math.inf)
                    self._changed.wait(None if self._waking == math.inf else self._waking - now)
                    continue
                self._due.difference_update(passed)
            for deadline in passed:
                deadline.shut()


_WATCHDOG = _Watchdog()


def _forked() -> None:
    """A forked child's deadlines and lookups are its parent's threads': it forgets them, and
    takes none of their locks, which a thread that the child lacks may hold."""
    global _WATCHDOG, _LOOKUPS
    _WATCHDOG, _LOOKUPS = _Watchdog(), _Lookups()


os.register_at_fork(after_in_child=_forked)


@contextmanager
def within(seconds: float) -> Iterator[None]:
    """Ends the requests that this thread sends in the block, through adapters that `watch` has
    been given, `seconds` after it starts, with `requests.ReadTimeout`, and at the latest when an
    enclosing block ends them. Reading a streamed body belongs in the block, for the deadline to
    bound it."""
    outer = _deadline()
    if seconds == math.inf:
        yield
        return
    deadline = _current.deadline = _Deadline(seconds, outer)
    try:
        try:
            yield
        finally:
            _current.deadline = outer
            cut = deadline.end()
    except Exception:
        if not cut:
            raise
    if cut:  # whatever the shut socket made the libraries raise or read
        raise requests.ReadTimeout("The answer did not arrive in time") from None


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
            deadline.add(conn.sock)  # one that the pool held; a new one is told as it is made
        return super()._make_request(conn, *args, **kwargs)  # type: ignore[misc]

    def _put_conn(self, conn: HTTPConnection | None) -> None:
        if conn is not None and (deadline := _deadline()) is not None:
            deadline.remove(conn.sock)
        super()._put_conn(conn)  # type: ignore[misc]


class _WatchedConnection:
    """Tells the deadline of each socket that it takes, as it takes it: `connect` reads a proxy's
    answer to the tunnel before it returns."""

    _watched_sock: socket.socket | None = None
    _looks_up = True
    _dns_host: str  # the name to look up, which urllib3 keeps apart from the host it names
    host: str
    port: int
    timeout: Any

    # TLS takes a socket's descriptor over before its handshake, so that the deadline can shut
    # no socket until the handshake is done; but the socket's timeout, which TLS keeps, bounds
    # the whole handshake. So each step of making a connection gets no more than the time left:
    # the pool sets the timeouts again for each request.

    def connect(self) -> None:
        if (deadline := _deadline()) is not None:
            self.timeout = deadline.bounding(self.timeout)
        super().connect()  # type: ignore[misc]

    def _new_conn(self) -> socket.socket:
        # urllib3 would look the name up unbounded, and give each of its addresses the whole
        # timeout.
        if (deadline := _deadline()) is None or not self._looks_up:
            return super()._new_conn()  # type: ignore[misc]
        name = self._dns_host
        try:
            if _numeric(name):
                return self._connect_to(name, deadline)
            *others, last = _addresses(name, self.port, deadline.bounding(self.timeout))
            for address in others:
                with suppress(ConnectTimeoutError):  # a refused connection is one too
                    return self._connect_to(address, deadline)
            return self._connect_to(last, deadline)
        except socket.gaierror as error:  # of the lookup, as urllib3 tells it
            raise NameResolutionError(self.host, self, error) from error  # type: ignore[arg-type]
        finally:
            self._dns_host = name

    def _connect_to(self, address: str, deadline: _Deadline) -> socket.socket:
        self._dns_host, self.timeout = address, deadline.bounding(self.timeout)
        return super()._new_conn()  # type: ignore[misc]

    def _tunnel(self) -> None:
        super()._tunnel()  # type: ignore[misc]
        self._bound(self.sock)  # for the handshake through the tunnel

    @property
    def sock(self) -> socket.socket | None:
        return self._watched_sock

    @sock.setter
    def sock(self, sock: socket.socket | None) -> None:
        self._watched_sock = sock
        if (plain := _plain(sock)) is not None:
            leave_to_parent(plain)  # which a pool in a forked child finds dropped, and makes anew
        if (deadline := _deadline()) is not None:
            deadline.add(sock)
        self._bound(sock)  # for a handshake with the host or with a proxy

    @staticmethod
    def _bound(sock: socket.socket | None) -> None:
        if sock is not None and (deadline := _deadline()) is not None:
            sock.settimeout(deadline.bounding(sock.gettimeout()))


def _numeric(host: str) -> bool:
    try:
        ipaddress.ip_address(host.strip("[]"))
    except ValueError:
        return False
    return True


def _addresses(name: str, port: int, seconds: float) -> list[str]:
    """The addresses of `name`, as urllib3 looks them up, found within `seconds`, on a thread that
    nothing waits for after that, not even the interpreter's exit. A name that is being looked up
    already is waited for, not looked up again, so that a resolver that never answers holds a
    thread for each name, not for each request."""
    key = (name, port)
    with _LOOKUPS.lock:
        if (lookup := _LOOKUPS.get(key)) is None:
            lookup = _LOOKUPS[key] = concurrent.futures.Future()
            threading.Thread(
                target=_look_up, args=(key, lookup), name="vorn lookup", daemon=True
            ).start()
    try:
        answer = lookup.result(timeout=seconds)
    except concurrent.futures.TimeoutError:
        raise socket.gaierror(socket.EAI_AGAIN, "The name was not found in time") from None
    if not answer:
        raise socket.gaierror(socket.EAI_NONAME, "The name has no address")
    return [address[0] for *_, address in answer]


def _look_up(key: tuple[str, int], lookup: concurrent.futures.Future[list]) -> None:
    try:
        lookup.set_result(socket.getaddrinfo(*key, allowed_gai_family(), socket.SOCK_STREAM))
    except Exception as error:
        lookup.set_exception(error)
    finally:
        with _LOOKUPS.lock:
            del _LOOKUPS[key]


class _Lookups(dict[tuple[str, int], "concurrent.futures.Future[list]"]):
    """The lookups under way, by name and port."""

    def __init__(self) -> None:
        super().__init__()
        self.lock = threading.Lock()


_LOOKUPS = _Lookups()


@functools.cache
def _watched(pool: type[HTTPConnectionPool]) -> type[HTTPConnectionPool]:
    """`pool`, the plain, TLS or SOCKS pool that a manager would make, telling the deadline."""
    if issubclass(pool, _WatchedPool):
        return pool
    # A SOCKS connection is made through the proxy, which may look the name up itself.
    looks_up = pool.ConnectionCls._new_conn is HTTPConnection._new_conn  # type: ignore[attr-defined]
    connection = type(
        f"Watched{pool.ConnectionCls.__name__}",
        (_WatchedConnection, pool.ConnectionCls),
        {"_looks_up": looks_up},
    )
    return type(f"Watched{pool.__name__}", (_WatchedPool, pool), {"ConnectionCls": connection})

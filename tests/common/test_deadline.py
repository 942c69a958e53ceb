"""A request's deadline shuts the connection that it uses, directly or through a proxy, and no
connection that it has let go."""

import socket
import threading
import time
import tracemalloc
from typing import Any

import pytest
import requests
from support import TricklingServer, TricklingTunnel

from sandbox.server import JsonServer, Request
from vorn.common.deadline import watch, within

SECONDS = 0.3


class CountingServer(JsonServer):
    """Answers after the seconds that a request's path names, and counts the connections."""

    def __init__(self) -> None:
        super().__init__()
        self.connections = 0

    def _serve(self, connection: socket.socket) -> None:
        self.connections += 1
        super()._serve(connection)

    def respond(self, request: Request) -> Any:
        time.sleep(float(request.path.strip("/")))
        return {}


def watched_session() -> requests.Session:
    session = requests.Session()
    for adapter in session.adapters.values():
        watch(adapter)  # type: ignore[arg-type]
    return session


def read_within(
    seconds: float, session: requests.Session, url: str, proxies: dict, inner: float | None
) -> None:
    with within(seconds), within(inner or seconds):
        response = session.get(url, timeout=5, proxies=proxies, stream=True)
        while response.raw.read1(1 << 16, decode_content=True):
            pass


# A server that trickles stands in for a proxy as well: it answers whatever it is asked, and to a
# tunnel's `CONNECT` first.
TRICKLES = {
    "headers": ({"head": True}, None, None),
    "headers through a proxy": ({"head": True}, "http", None),
    "a proxy's answer to a tunnel": ({"head": True}, "https", None),
    "compressed body, streamed": ({"compressed": True}, None, None),
    "body of no length": ({"sized": False}, None, None),
    "headers, in a longer bound": ({"head": True}, None, 10),
}


@pytest.mark.parametrize(("trickle", "proxied", "inner"), TRICKLES.values(), ids=TRICKLES)
def test_an_answer_that_trickles_ends_at_the_deadline(trickle, proxied, inner):
    # It hangs up in time for a request that the deadline misses to fail otherwise.
    trickling = TricklingServer(pause=SECONDS / 10, seconds=SECONDS + 2, **trickle)
    with trickling as server, watched_session() as session:
        url, proxies = (
            (f"{proxied}://nowhere.invalid/", {proxied: server.url})
            if proxied
            else (server.url, {})
        )
        started = time.monotonic()
        with pytest.raises(requests.ReadTimeout):
            read_within(SECONDS, session, url, proxies, inner)
        assert SECONDS <= time.monotonic() - started < SECONDS + 0.5


def test_a_tls_handshake_that_trickles_through_a_tunnel_ends_at_the_deadline():
    # TLS holds the socket through its handshake, which begins when the time is half up.
    with (
        TricklingTunnel(SECONDS / 10, opening=SECONDS / 2, seconds=SECONDS + 2) as proxy,
        watched_session() as session,
    ):
        started = time.monotonic()
        with pytest.raises(requests.Timeout):
            read_within(SECONDS, session, "https://nowhere.invalid/", {"https": proxy.url}, None)
        assert SECONDS <= time.monotonic() - started < SECONDS + 0.5


def test_finished_deadlines_hold_no_memory():
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(100_000):
            with within(60):
                pass
        held = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert held < 2**16


def test_a_connection_outlives_the_deadlines_of_the_requests_that_used_it():
    with CountingServer() as server, watched_session() as session:
        for _ in range(3):
            with within(SECONDS):
                assert session.get(f"{server.url}/0", timeout=5).ok
                time.sleep(2 * SECONDS)  # the deadline passes while the block goes on
        assert server.connections == 1


def test_a_connection_that_another_thread_takes_next_is_not_shut_by_the_first_s_deadline():
    with CountingServer() as server, watched_session() as session:
        released, answers = threading.Event(), []

        def first() -> None:
            with within(SECONDS):
                session.get(f"{server.url}/0", timeout=5)
                released.set()
                time.sleep(2 * SECONDS)

        thread = threading.Thread(target=first)
        thread.start()
        released.wait(5)
        with within(10):  # slower than the first request's deadline
            answers.append(session.get(f"{server.url}/{3 * SECONDS}", timeout=5).ok)
        thread.join()
        assert answers == [True]
        assert server.connections == 1

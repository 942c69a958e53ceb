"""What a simulation does when the world around it fails: clear errors, and nothing half done."""

import gc
import json
import multiprocessing
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time
import weakref
from collections.abc import Callable, Iterator
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from contextlib import suppress
from datetime import datetime
from pathlib import Path
from typing import IO, Any

import psutil
import pytest
import requests
from environments.uniswap.scenes import AROUND, POOL, TICK, Scene, replay, trade
from google.api_core.exceptions import GoogleAPICallError
from support import (
    CHAIN_ID_ANSWER,
    CHAIN_ID_POST,
    CHAIN_ID_REQUEST,
    JSON_HEADERS,
    PARSE_ERROR_ANSWER,
    Holder,
    SilentServer,
    Trickle,
    TricklingServer,
    TricklingTunnel,
    byte_by_byte,
    key_logging_in_at,
    memory_held,
    name_that,
    next_blocks,
    open_client,
    raw_post,
)

from sandbox.anvil import Anvil
from sandbox.pool_model import sqrt_price_at
from sandbox.server import HOST, HttpError, JsonRpcServer, JsonServer, Request
from sandbox.synthetic import SyntheticHistory, generate
from sandbox.uniswap import deploy_uniswap
from sandbox.warehouse import event_row, price_row
from vorn.common.utils import MAX_JSON_DEPTH
from vorn.config import cfg
from vorn.environments.uniswapV3 import UniV3Env
from vorn.network import NodeError, node

ROOT = Path(__file__).parents[1]
SCRIPTS = ROOT / "tests" / "scripts"
STRANGER, OTHER = "0x" + "51" * 20, "0x" + "52" * 20
SPENDER = "0x" + "5e" * 20
# A stalled node is given this long before it counts as lost.
PATIENCE_SECONDS = 1
SCRIPT_SECONDS = 120
PROMPTLY_SECONDS = 2
# Deeper than Python's decoder can go on a thread's stack once web3 has raised the recursion limit.
DEEP = b"[" * 100_000 + b"]" * 100_000
TOO_DEEP = (
    f"Nested deeper than {MAX_JSON_DEPTH} levels: "
    f"line 1 column {MAX_JSON_DEPTH + 1} (char {MAX_JSON_DEPTH})"
)
EXITS = 4


class FaultyNode(JsonServer):
    """Passes JSON-RPC on to `upstream` until told to fail in one of the ways that nodes do."""

    def __init__(self, upstream: str) -> None:
        super().__init__()
        self.upstream = upstream
        self.fault: str | None = None
        self._passes = 0  # requests still to pass before the fault begins
        self._faults = -1  # requests that fail before the node recovers; -1 for ever
        self._released = threading.Event()
        self._serving = threading.local()  # the connection that this thread answers on

    def _serve(self, connection: socket.socket) -> None:
        self._serving.connection = connection
        super()._serve(connection)

    def fail(self, fault: str | None, after: int = 0, times: int = -1) -> None:
        self.fault, self._passes, self._faults = fault, after, times

    def respond(self, request: Request) -> bytes:
        fault = None
        if self._passes > 0:
            self._passes -= 1
        elif self._faults != 0:
            fault, self._faults = self.fault, self._faults - 1
        match fault:
            case "stall":
                self._released.wait(PATIENCE_SECONDS + 2)
            case "trickle" | "trickle compressed" | "trickle headers" | "trickle unsized":
                # A byte well within a read's timeout, for longer than the node is given; then
                # the connection ends, which a client that waited reports otherwise.
                trickle = Trickle(
                    PATIENCE_SECONDS / 5,
                    fault.endswith("compressed"),
                    fault.endswith("headers"),
                    sized=not fault.endswith("unsized"),
                )
                trickle.send(self._serving.connection, self._released, PATIENCE_SECONDS + 2)
                raise ConnectionAbortedError  # ends this connection, unanswered
            case "limit":
                raise HttpError(429, {"error": "too many requests"})
            case "crash":
                raise HttpError(502, "<html>Bad Gateway</html>")
            case "not json":
                return b"<html>upstream is down</html>"
            case "no result":
                return json.dumps({"jsonrpc": "2.0", "id": 1}).encode()
            case "wrong type":
                return json.dumps({"jsonrpc": "2.0", "id": 1, "result": "0xnope"}).encode()
            case "deep":
                return b'{"jsonrpc": "2.0", "id": 1, "result": ' + DEEP + b"}"
            case "refusal":
                error = {"code": -32005, "message": "daily request count exceeded"}
                return json.dumps({"jsonrpc": "2.0", "id": 1, "error": error}).encode()
        headers = {"Content-Type": "application/json"}
        forwarded = requests.post(self.upstream, request.body, headers=headers, timeout=10)
        return forwarded.content

    def __exit__(self, *exception: object) -> None:
        self._released.set()
        if not self._stopping:
            super().__exit__(*exception)


@pytest.fixture(scope="module")
def anvil() -> Iterator[Anvil]:
    with Anvil() as running:
        uniswap = deploy_uniswap(running, [POOL])
        uniswap.initialize(POOL, sqrt_price_at(TICK))
        uniswap.add_liquidity(POOL, AROUND, 10**18)
        yield running


@pytest.fixture
def faulty_node(anvil, use_node, cleanup) -> FaultyNode:
    """Stands between the library and the node; it waits only `PATIENCE_SECONDS` for an answer."""
    faulty = cleanup.enter_context(FaultyNode(anvil.url))
    use_node(faulty.url)
    cleanup.enter_context(pytest.MonkeyPatch.context()).setattr(node, "TIMEOUT", PATIENCE_SECONDS)
    return faulty


@pytest.fixture
def fork(anvil, faulty_node, warehouse, cleanup) -> UniV3Env:
    env = UniV3Env([Holder(USDC=100, WETH=1)], next_blocks(anvil, 3), [POOL])
    cleanup.callback(env.disconnect)
    env.reset()
    return env


def approve(env: UniV3Env, owner: str, amount: int) -> None:
    usdc = env.backend.get_contract("USDC")
    env.backend.contract_transact(usdc.functions.approve, [SPENDER, amount], {"from": owner})


def allowance(env: UniV3Env, owner: str) -> int:
    usdc = env.backend.get_contract("USDC")
    return env.backend.contract_call(usdc.functions.allowance, [owner, SPENDER])


NODE_FAULTS = [
    ("stall", f"did not answer within {PATIENCE_SECONDS} seconds"),
    ("trickle", f"did not answer within {PATIENCE_SECONDS} seconds"),
    ("trickle compressed", f"did not answer within {PATIENCE_SECONDS} seconds"),
    ("trickle headers", f"did not answer within {PATIENCE_SECONDS} seconds"),
    ("trickle unsized", f"did not answer within {PATIENCE_SECONDS} seconds"),
    ("limit", r"keeps limiting our rate \(HTTP 429\)"),
    ("crash", "answered eth_getCode with HTTP status 502"),
    ("not json", "answered eth_getCode with nonsense"),
    ("no result", "answered eth_getCode with nonsense"),
    ("wrong type", "answered eth_getCode with nonsense"),
    ("refusal", "refused eth_getCode: {.*'daily request count exceeded'}"),
]


@pytest.mark.parametrize(("fault", "message"), NODE_FAULTS, ids=[f for f, _ in NODE_FAULTS])
def test_a_failing_node_fails_only_the_transaction_that_needs_it(fork, faulty_node, fault, message):
    # Each account that a transaction touches for the first time is read from the node.
    approve(fork, STRANGER, 5)
    count = fork.backend.transaction_count
    block = fork.backend.web3.eth.block_number

    faulty_node.fail(fault)
    with pytest.raises(NodeError, match=f"^The node at RPC_URL {message}\\.$"):
        approve(fork, OTHER, 7)
    faulty_node.fail(None)

    assert (allowance(fork, STRANGER), allowance(fork, OTHER)) == (5, 0)
    assert fork.backend.web3.eth.get_transaction_count(OTHER) == 0
    assert fork.backend.transaction_count == count
    assert fork.backend.web3.eth.block_number == block
    approve(fork, OTHER, 7)
    assert allowance(fork, OTHER) == 7


@pytest.mark.parametrize(
    "proxying",
    [
        lambda pause, seconds: TricklingServer(pause, head=True, seconds=seconds),
        # The handshake begins when the time is nearly up.
        lambda pause, seconds: TricklingTunnel(pause, 0.8 * PATIENCE_SECONDS, seconds),
    ],
    ids=["its answer to the tunnel", "TLS through the tunnel"],
)
def test_a_node_behind_a_proxy_that_trickles_its_tunnel_is_given_up_in_time(monkeypatch, proxying):
    monkeypatch.setattr(node, "TIMEOUT", PATIENCE_SECONDS)
    for bypass in ("NO_PROXY", "no_proxy"):
        monkeypatch.delenv(bypass, raising=False)
    # It hangs up in time for a request that the deadline misses to fail otherwise.
    with proxying(PATIENCE_SECONDS / 5, PATIENCE_SECONDS + 2) as proxy:
        monkeypatch.setenv("HTTPS_PROXY", proxy.url)
        started = time.monotonic()
        with pytest.raises(NodeError, match=f"did not answer within {PATIENCE_SECONDS} seconds"):
            node.Node("https://node.invalid/").number("eth_blockNumber", [])
        assert time.monotonic() - started < PATIENCE_SECONDS + 0.5


NAME_FAULTS = {
    "has addresses that drop connections": (
        "drops",
        f"did not answer within {PATIENCE_SECONDS} seconds",
    ),
    "has a silent resolver": ("silent resolver", r"could not be reached \(ConnectionError\)"),
}


@pytest.mark.parametrize(("fault", "message"), NAME_FAULTS.values(), ids=NAME_FAULTS)
def test_a_node_whose_name_fails_is_given_up_in_time(monkeypatch, fault, message):
    monkeypatch.setattr(node, "TIMEOUT", PATIENCE_SECONDS)
    with name_that(fault) as url:
        started = time.monotonic()
        with pytest.raises(NodeError, match=f"^The node at RPC_URL {message}\\.$"):
            node.Node(url).number("eth_blockNumber", [])
        assert time.monotonic() - started < PATIENCE_SECONDS + 0.5


def test_requests_to_a_name_whose_resolver_is_silent_share_one_lookup(monkeypatch):
    monkeypatch.setattr(node, "TIMEOUT", PATIENCE_SECONDS / 4)

    def ask_thrice(url: str) -> set[str]:
        problems = set()
        for _ in range(3):
            with pytest.raises(NodeError) as raised:
                node.Node(url).number("eth_blockNumber", [])
            problems.add(str(raised.value))
        return problems

    with name_that("silent resolver") as url:
        before = threading.active_count()
        with ThreadPoolExecutor(4) as pool:
            problems = set().union(*pool.map(ask_thrice, [url] * 4))
        # The askers have ended; what is left is the lookup, which the resolver still holds.
        assert threading.active_count() - before <= 1
    assert problems == {"The node at RPC_URL could not be reached (ConnectionError)."}


def test_a_lookup_left_running_holds_no_exit():
    given_up = textwrap.dedent("""
        import socket, threading
        from vorn.network import NodeError, node
        socket.getaddrinfo = lambda *args, **kwargs: threading.Event().wait()
        node.TIMEOUT = 1
        try:
            node.Node("http://unreachable.test/").number("eth_blockNumber", [])
        except NodeError as error:
            print(error)
    """)
    ended = subprocess.run(
        [sys.executable, "-c", given_up], capture_output=True, text=True, timeout=SCRIPT_SECONDS
    )
    assert ended.stdout == "The node at RPC_URL could not be reached (ConnectionError).\n"
    assert (ended.returncode, ended.stderr) == (0, "")


def test_a_dead_node_is_named_without_its_address(fork, faulty_node):
    faulty_node.__exit__()
    with pytest.raises(NodeError) as raised:
        approve(fork, OTHER, 7)
    assert str(raised.value) == "The node at RPC_URL could not be reached (ConnectionError)."
    assert raised.value.__context__ is None


def test_a_node_that_limits_our_rate_for_a_while_is_waited_for(fork, faulty_node):
    faulty_node.fail("limit", times=3)
    approve(fork, OTHER, 7)
    assert allowance(fork, OTHER) == 7


ANSWER_SECONDS = 0.05
FORK = multiprocessing.get_context("fork")
INHERITED: dict[str, node.Node] = {}  # what a forked worker finds of its parent's


def echo_slowly(method: str, params: list[Any]) -> Any:
    time.sleep(ANSWER_SECONDS)
    return params[0]


@pytest.fixture
def echoing(monkeypatch, cleanup) -> str:
    """A node that answers every call in `ANSWER_SECONDS` with its first parameter."""
    monkeypatch.setattr(node, "TIMEOUT", PATIENCE_SECONDS)
    return cleanup.enter_context(JsonRpcServer(echo_slowly)).url


def ask_for(asking: node.Node | str, value: str, seconds: float) -> set[object]:
    """What the node answers when asked for `value` again and again for `seconds`: through
    `asking`, or the node that a worker inherited by that name, or a new one at that address."""
    if isinstance(asking, str):
        asking = INHERITED.get(asking) or node.Node(asking)
    answers = set()
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        answers.add(asking.result("echo", [value]))
    return answers


def test_a_forked_worker_that_asks_the_node_leaves_its_parent_s_requests_alone(echoing):
    parents = node.Node(echoing)
    with ThreadPoolExecutor(1) as thread, ProcessPoolExecutor(1, mp_context=FORK) as pool:
        asking = thread.submit(ask_for, parents, "parent", PATIENCE_SECONDS + 1)
        time.sleep(ANSWER_SECONDS / 2)  # forked while a request is under way
        assert pool.submit(ask_for, echoing, "worker", ANSWER_SECONDS).result() == {"worker"}
        assert asking.result() == {"parent"}


def test_a_forked_worker_asks_through_a_connection_of_its_own(echoing, monkeypatch):
    parents = node.Node(echoing)
    assert parents.result("echo", ["kept"]) == "kept"  # the connection is kept for the next
    monkeypatch.setitem(INHERITED, "parent's", parents)
    with ProcessPoolExecutor(1, mp_context=FORK) as pool:
        worker = pool.submit(ask_for, "parent's", "worker", 1)
        assert ask_for(parents, "parent", 1) == {"parent"}
        assert worker.result() == {"worker"}


def test_a_worker_forked_while_its_parent_reads_an_answer_starts(monkeypatch, cleanup):
    monkeypatch.setattr(node, "TIMEOUT", PATIENCE_SECONDS)
    trickling = cleanup.enter_context(TricklingServer(0.01))  # a body kept alive, byte by byte
    with ThreadPoolExecutor(1) as thread:
        asking = thread.submit(node.Node(trickling.url).result, "eth_chainId", [])
        time.sleep(PATIENCE_SECONDS / 2)  # forked while the thread waits on the body's stream
        worker = FORK.Process(target=int)
        worker.start()
        worker.join(PATIENCE_SECONDS)
        if (exitcode := worker.exitcode) is None:  # held at the fork
            worker.kill()
        assert exitcode == 0
        with pytest.raises(NodeError, match="did not answer"):
            asking.result()


def test_a_reset_that_the_node_fails_can_be_tried_again(anvil, faulty_node, warehouse, cleanup):
    agent = Holder(USDC=100, WETH=1)
    env = UniV3Env([agent], next_blocks(anvil, 3), [POOL])
    cleanup.callback(env.disconnect)
    faulty_node.fail("crash", after=3)  # past the connection, into the set-up
    with pytest.raises(NodeError):
        env.reset()
    faulty_node.fail(None)

    env.reset()
    env.step([trade(agent, 10, 0)])
    assert agent.quantity("USDC") == 90


def outside_json(*arguments: str, **environ: str) -> list[str]:
    """Runs `scripts/outside_json.py`, which must live to its end, and returns what it printed."""
    command = [sys.executable, str(SCRIPTS / "outside_json.py"), *arguments]
    environ = os.environ | {"PYTHONPATH": str(ROOT)} | environ  # it may run the sandbox too
    done = subprocess.run(
        command, env=environ, capture_output=True, text=True, timeout=SCRIPT_SECONDS
    )
    assert (done.returncode, done.stderr) == (0, "")
    return done.stdout.splitlines()


def timestamps(dates: tuple[datetime, datetime]) -> list[str]:
    return [str(int(date.timestamp())) for date in dates]


def test_a_deeply_nested_answer_of_the_node_is_nonsense(anvil, faulty_node):
    faulty_node.fail("deep", times=1)
    assert outside_json("node", RPC_URL=faulty_node.url) == [
        "The node at RPC_URL answered eth_getBlockByNumber with nonsense.",
        str(anvil.web3.eth.block_number),
    ]


def test_stray_requests_to_a_chain_are_refused_and_it_serves_on(anvil):
    dates = next_blocks(anvil, 3)
    deep, surrogate, batch, sound, in_process = map(
        json.loads, outside_json("port", *timestamps(dates), RPC_URL=anvil.url)
    )
    unanswered = {"code": -32601, "message": "A simulated chain does not answer '\\ud800'"}
    assert deep == PARSE_ERROR_ANSWER
    assert surrogate == {"jsonrpc": "2.0", "id": 2, "error": unanswered}
    assert batch == [surrogate, CHAIN_ID_ANSWER]
    assert sound == CHAIN_ID_ANSWER
    assert in_process == f"NotImplementedError: {unanswered['message']}"


def loaded_outside(scene: Scene, kind: str = "events", **environ: str) -> list[str]:
    """What a load of the scene's last block, in a process of its own, printed."""
    dates = scene.history.date_range(scene.block - 1, scene.block)
    pool = scene.history.events[-1].contract
    environ = {"RPC_URL": cfg.network.rpc_url} | environ
    return outside_json(kind, *timestamps(dates), pool, **environ)


@pytest.mark.parametrize("source", ["key file", "event row", "price row"])
def test_deeply_nested_json_from_the_warehouse_is_malformed(
    serve_history, warehouse, tmp_path, source
):
    scene = Scene().mint(AROUND, 10**18).begin().swap(True, 10**6)
    serve_history(scene.history)
    events = [event_row(each) for each in scene.history.events]
    environ, load = {}, "events"
    match source:
        case "key file":
            environ["WAREHOUSE_CREDENTIALS"] = str(tmp_path / "key.json")
            (tmp_path / "key.json").write_bytes(DEEP)
        case "event row":
            events[-1]["event_data"] = DEEP.decode()
        case "price row":
            row = price_row(scene.block, "", 1) | {"inputs": DEEP.decode()}  # in place of the token
            warehouse.store_rows("call_data", [row])
            load = "prices"
    warehouse.store_rows("events", events)
    assert loaded_outside(scene, load, **environ) == [f"JSONDecodeError: {TOO_DEEP}"]


HOST_TOO_DEEP = f"The warehouse answered with JSON nested deeper than {MAX_JSON_DEPTH} levels."
LOGIN_TOO_DEEP = (
    "The token endpoint of WAREHOUSE_CREDENTIALS answered with JSON nested deeper than "
    f"{MAX_JSON_DEPTH} levels."
)
PAGE = b'{"jobComplete": true, "rows": '
DEEP_ANSWERS = {
    # The page of rows, which `requests` decodes for the client: one byte that is not UTF-8
    # leaves it text all the same.
    "rows": ("/queries/", PAGE + DEEP + b"}", HOST_TOO_DEEP),
    "rows not UTF-8": ("/queries/", PAGE + DEEP.replace(b"[]", b"[\xff]") + b"}", HOST_TOO_DEEP),
    "refusal": ("/jobs", HttpError(503, DEEP), HOST_TOO_DEEP),
    "token": ("/token", DEEP, LOGIN_TOO_DEEP),
}


@pytest.mark.parametrize(("path", "answer", "message"), DEEP_ANSWERS.values(), ids=DEEP_ANSWERS)
def test_a_deeply_nested_answer_of_the_warehouse_ends_the_load(
    serve_history, warehouse, monkeypatch, path, answer, message
):
    scene = Scene().mint(AROUND, 10**18).begin().swap(True, 10**6)
    serve_history(scene.history)

    def deep(request: Request) -> object:
        if path not in request.path:
            return sound(request)
        if isinstance(answer, HttpError):
            raise answer
        return answer

    sound = warehouse.respond
    monkeypatch.setattr(warehouse, "respond", deep)
    assert loaded_outside(scene) == [f"WarehouseError: {message}"]


def test_a_deeply_nested_request_to_a_stand_in_is_refused_and_it_serves_on():
    answers = [line.split(" ", 1) for line in outside_json("stand-ins")]
    node_refused, node_answered, login_refused, job_refused, job_run = [
        (int(status), json.loads(body)) for status, body in answers
    ]
    assert node_refused == (200, PARSE_ERROR_ANSWER)
    assert node_answered == (200, {"jsonrpc": "2.0", "id": 1, "result": "0x1"})
    # Between these, the script logged in soundly.
    assert login_refused == (400, {"error": "invalid_grant", "error_description": TOO_DEEP})
    assert job_refused[0] == 400
    assert job_refused[1]["error"]["errors"][0]["reason"] == "parseError"
    assert job_run[1]["status"] == {"state": "DONE"}


@pytest.mark.parametrize(
    ("status", "reason", "message"),
    [
        (403, "accessDenied", "Access Denied: the service account may not query"),
        (400, "invalidQuery", "Unrecognized name: block"),
    ],
)
def test_a_warehouse_that_refuses_the_query_stops_the_construction(
    serve_history, warehouse, monkeypatch, status, reason, message
):
    scene = Scene().mint(AROUND, 10**18).begin().swap(True, 10**6)
    serve_history(scene.history)
    dates = scene.history.date_range(scene.block - 1, scene.block)

    def refuse(request: Request) -> object:
        if request.path.endswith("/token"):
            return answer(request)
        error = {"code": status, "message": message, "errors": [{"reason": reason}]}
        raise HttpError(status, {"error": error})

    answer = warehouse.respond
    monkeypatch.setattr(warehouse, "respond", refuse)
    with pytest.raises(GoogleAPICallError, match=message):
        UniV3Env([Holder()], dates, [POOL], backend_type="local")


@pytest.fixture
def script(serve_history, warehouse, tmp_path) -> "Script":
    return Script(serve_history, warehouse, tmp_path)


class Script:
    """Runs `scripts/simulate.py` as a user would: in a process of its own, outside the tree."""

    def __init__(self, serve_history, warehouse, folder: Path) -> None:
        self._serve = serve_history
        self._environ = {**os.environ, **warehouse.environ, "LOG_LEVEL": "WARNING"}
        self._folder = folder
        self._arguments: list[str] = []

    def serve(self, history: SyntheticHistory) -> None:
        self._serve(history)
        dates = history.date_range(history.start_block, history.end_block)
        self.use_node(cfg.network.rpc_url, dates)

    def use_node(self, url: str, dates: tuple[datetime, datetime]) -> None:
        self._arguments = [POOL, *(str(int(date.timestamp())) for date in dates)]
        self._environ["RPC_URL"] = url

    def start(
        self, *more: str, log_level: str = "WARNING", name: str = "simulate.py", **environ: str
    ) -> subprocess.Popen[str]:
        command = [sys.executable, str(SCRIPTS / name), *self._arguments, *more]
        return subprocess.Popen(
            command,
            cwd=self._folder,
            env=self._environ | environ | {"LOG_LEVEL": log_level},
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )

    def run(self) -> dict:
        process = self.start()
        out, err = process.communicate(timeout=SCRIPT_SECONDS)
        assert (process.returncode, err) == (0, "")
        *stages, outcome = out.splitlines()
        assert stages == ["resetting", "replaying"]
        return json.loads(outcome)


def wait_for(text: str, stream: IO[str], seconds: float) -> None:
    """Reads lines from `stream` up to one that holds `text`."""
    lines: list[str] = []
    deadline = time.monotonic() + seconds
    while not lines or text not in lines[-1]:
        reader = threading.Thread(target=lambda: lines.append(stream.readline()))
        reader.start()
        reader.join(deadline - time.monotonic())
        assert not reader.is_alive(), f"the script did not print {text!r} in {seconds} s: {lines}"
        assert lines[-1], f"the script ended without printing {text!r}: {lines}"


def test_a_script_that_ends_without_disconnect_exits_cleanly_and_silently(script):
    script.serve(generate(POOL, 12, ranges=20))
    outcome = script.run()
    assert len(outcome["rewards"]) == 13


def test_two_simulations_in_parallel_give_what_each_gives_alone(script):
    script.serve(generate(POOL, 40, ranges=50, seed=3))
    alone = script.run()
    with ThreadPoolExecutor(2) as pool:
        together = list(pool.map(lambda _: script.run(), range(2)))
    assert together == [alone, alone]
    assert len(set(alone["rewards"])) > 1  # the trader did trade


def interrupt(process: subprocess.Popen[str]) -> str:
    """Presses Ctrl-C in the script half a second later, which must end it promptly; returns what
    it printed."""
    time.sleep(0.5)
    interrupted = time.monotonic()
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=SCRIPT_SECONDS)
    assert time.monotonic() - interrupted < PROMPTLY_SECONDS
    assert process.returncode == -signal.SIGINT
    assert err.rstrip().endswith("KeyboardInterrupt")
    return out


@pytest.mark.parametrize("stage", ["INITIALIZE STATE", "replaying"])
def test_ctrl_c_stops_a_long_reset_or_replay_promptly(script, stage):
    # The reset's long part rebuilds the pool's ranges; the replay has as many blocks.
    script.serve(generate(POOL, 3_000, ranges=3_000))
    process = script.start(log_level="INFO")
    wait_for(stage, process.stdout if stage == "replaying" else process.stderr, SCRIPT_SECONDS)
    out = interrupt(process)
    # It was stopped in the midst of that stage.
    assert out == ("" if stage == "replaying" else "resetting\n")


def until(condition: Callable[[], bool], process: subprocess.Popen[str]) -> None:
    """Waits for `condition` while the script runs."""
    deadline = time.monotonic() + SCRIPT_SECONDS
    while not condition():
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, f"the script did not get there in {SCRIPT_SECONDS} s"
        time.sleep(0.05)


@pytest.mark.parametrize("wait", ["for a long query", "for a silent token endpoint"])
def test_ctrl_c_stops_the_wait_for_the_warehouse_promptly(
    script, warehouse, monkeypatch, tmp_path, cleanup, wait
):
    script.serve(generate(POOL, 12, ranges=20))
    if wait == "for a long query":
        monkeypatch.setattr(warehouse, "running_seconds", 10 * SCRIPT_SECONDS)
        process = script.start()
        until(lambda: bool(warehouse.queries), process)
    else:
        silent = cleanup.enter_context(SilentServer())
        process = script.start(
            WAREHOUSE_CREDENTIALS=key_logging_in_at(warehouse, silent.url, tmp_path)
        )
        until(lambda: silent.requests > 0, process)
    assert interrupt(process) == ""  # still in the construction


@pytest.mark.parametrize(
    ("kind", "manner"),
    [
        ("local", "alone"),
        ("forked", "alone"),
        ("live", "alone"),
        ("local", "reading"),
        ("forked", "reading"),
        ("local", "cleaning"),
        ("forked", "cleaning"),
        ("local", "lingering"),
    ],
)
def test_a_script_that_returns_while_a_thread_steps_exits_as_python_does(
    script, anvil, cleanup, kind, manner
):
    if kind == "local":
        script.serve(generate(POOL, 12, ranges=20))
    elif kind == "forked":
        script.use_node(anvil.url, next_blocks(anvil, 3))
    else:
        live = cleanup.enter_context(Anvil())
        deploy_uniswap(live, [POOL]).initialize(POOL, sqrt_price_at(TICK))
        script.use_node(live.url, next_blocks(live, 1))
        live.rpc("evm_setIntervalMining", 1)
    # Python ends the stepping thread as it finalises; before the mend each run crashed. A lingering
    # thread is one that the package does not wait for, and which Python unwinds after all. An exit
    # function that disconnects needs the chain's lock, which no stopped thread may keep.
    for _ in range(EXITS):
        process = script.start(kind, manner, name="step_in_thread.py")
        out, err = process.communicate(timeout=SCRIPT_SECONDS)
        assert (process.returncode, err, out.splitlines()[-1]) == (0, "", "stepping")


@pytest.mark.parametrize("clients", ["a trickle and ten idle", "busy", "a long batch"])
def test_a_script_ends_promptly_whatever_clients_hold_its_chain_s_port(anvil, cleanup, clients):
    command = [
        sys.executable,
        str(SCRIPTS / "serve_then_end.py"),
        *timestamps(next_blocks(anvil, 3)),
    ]
    process = subprocess.Popen(
        command,
        env=os.environ | {"RPC_URL": anvil.url},
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    cleanup.callback(process.kill)
    port = int(process.stdout.readline())
    answers: list[dict] = []
    if clients == "busy":

        def ask() -> None:
            with suppress(requests.RequestException):
                while True:
                    url = f"http://{HOST}:{port}"
                    answers.append(
                        requests.post(url, CHAIN_ID_REQUEST, headers=JSON_HEADERS, timeout=5).json()
                    )

        for _ in range(4):
            threading.Thread(target=ask, daemon=True).start()
        until(lambda: len(answers) > 10, process)
    elif clients == "a long batch":
        endless = {
            "jsonrpc": "2.0",
            "id": 1,
            "method": "eth_call",
            "params": [{"data": "0x5b600056"}],
        }
        open_client(cleanup, port, raw_post(json.dumps([endless] * 300)))
        time.sleep(0.2)  # its first call is in the chain
    else:
        open_client(cleanup, port, *byte_by_byte(CHAIN_ID_POST), pause=0.2)
        for _ in range(10):
            open_client(cleanup, port)
        time.sleep(0.2)  # the script has taken them all

    ending = time.monotonic()
    _, err = process.communicate("\n", timeout=SCRIPT_SECONDS)
    assert (process.returncode, err) == (0, "")
    assert time.monotonic() - ending < PROMPTLY_SECONDS
    assert [each for each in answers if each != CHAIN_ID_ANSWER] == []


def test_fifty_environments_leave_no_port_thread_or_chain_behind(serve_history):
    scene = Scene().mint(AROUND, 10**18).begin().swap(True, 10**6).swap(False, 10**15)
    serve_history(scene.history)
    dates = scene.history.date_range(scene.block - 2, scene.block)
    this = psutil.Process()

    def simulate() -> tuple[weakref.ref, int]:
        agent = Holder(USDC=100)
        env = UniV3Env([agent], dates, [POOL], backend_type="local")
        env.reset()
        replay(env, {scene.block - 1: [trade(agent, 10, 0)]})
        port = env.backend.port
        env.disconnect()
        return weakref.ref(env), port

    simulate()  # the first loads what every later one shares
    gc.collect()
    threads, files, memory = this.num_threads(), this.num_fds(), memory_held()
    gone, ports = zip(*(simulate() for _ in range(50)), strict=True)
    gc.collect()

    assert not [each for each in this.net_connections("inet") if each.laddr.port in ports]
    # Fewer at times: the sandbox's servers give each client that it has not yet dropped a thread.
    assert this.num_threads() <= threads
    assert this.num_fds() <= files
    assert not [each for each in gone if each() is not None]
    assert memory_held() - memory < 50 * 2**20

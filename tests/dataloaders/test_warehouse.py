"""The settings that lead both loaders to the warehouse, read at every load, and how long the
loaders wait for a warehouse that fails."""

import re
import threading
import time
from collections.abc import Callable
from contextlib import ExitStack

import pytest
from google.api_core.exceptions import NotFound
from support import (
    RedirectingServer,
    SilentServer,
    TricklingServer,
    TricklingTunnel,
    key_logging_in_at,
    name_that,
    nothing_listening,
)

from sandbox.history import History, PoolEvent
from sandbox.server import HttpError, Request
from vorn.dataloaders import AaveV3Loader, BaseLoader, UniV3Loader, WarehouseError

ADDRESS = "0x" + "ab" * 20
TIMES = History([PoolEvent("A/B-1", ADDRESS, 10, 0, 1_700_000_000, "Collect", {}, 0, 0)])
DATES = TIMES.date_range(5, 10)
LOADERS = {
    "events": lambda: UniV3Loader("UniV3Env", DATES, [ADDRESS])._load_data(["Swap"]),
    "prices": lambda: AaveV3Loader("AaveV3Env", DATES)._load_data(),
}


@pytest.fixture(autouse=True)
def _times(serve_history):
    serve_history(TIMES)


@pytest.mark.parametrize("load", LOADERS.values(), ids=LOADERS)
@pytest.mark.parametrize(
    "project",
    [
        "vorn-sandbox.vorn_backtest_data.events` UNION ALL SELECT * FROM `vorn-sandbox",
        "vorn-sandbox`.x",
        "vorn sandbox",
        "",
    ],
)
def test_a_project_that_is_no_identifier_never_reaches_the_query(
    warehouse, monkeypatch, load, project
):
    monkeypatch.setenv("WAREHOUSE_PROJECT", project)
    with pytest.raises(ValueError, match=r"^WAREHOUSE_PROJECT is not a project identifier: "):
        load()
    assert warehouse.queries == []


@pytest.mark.parametrize("load", LOADERS.values(), ids=LOADERS)
def test_each_load_reads_the_settings_as_they_stand(warehouse, monkeypatch, load):
    assert not load()
    monkeypatch.setenv("WAREHOUSE_PROJECT", "elsewhere")
    with pytest.raises(NotFound, match="elsewhere"):
        load()

    for setting in ("WAREHOUSE_PROJECT", "WAREHOUSE_CREDENTIALS"):
        with monkeypatch.context() as patch:
            patch.delenv(setting)
            with pytest.raises(KeyError, match=setting):
                load()
    assert len(warehouse.queries) == 2


# Short bounds, so that a test sees a load give up within seconds.
PATIENCE, TIMEOUT = 2, 1
# Retrying ends before the patience runs out, and its last try may log in and then send.
BOUND = PATIENCE + 2 * TIMEOUT
HOST = r"The warehouse could not be reached in 2 seconds \({}\)\."
LOGIN = r"The token endpoint of WAREHOUSE_CREDENTIALS could not be reached in 2 seconds \({}\)\."
FAULTS = {
    "host refuses": ("host", "refuses", HOST.format("ConnectionError")),
    "host is silent": ("host", "is silent", HOST.format("ReadTimeout")),
    "token endpoint refuses": ("token endpoint", "refuses", LOGIN.format("ConnectionError")),
    "token endpoint is silent": ("token endpoint", "is silent", LOGIN.format("ReadTimeout")),
    "host trickles": ("host", "trickles", HOST.format("ReadTimeout")),
    "host trickles compressed": ("host", "trickles compressed", HOST.format("ReadTimeout")),
    "token endpoint trickles": ("token endpoint", "trickles", LOGIN.format("ReadTimeout")),
    "host trickles its headers": ("host", "trickles its headers", HOST.format("ReadTimeout")),
    "token endpoint trickles its headers": (
        "token endpoint",
        "trickles its headers",
        LOGIN.format("ReadTimeout"),
    ),
    "host trickles with no length": ("host", "trickles unsized", HOST.format("ReadTimeout")),
    "token endpoint trickles with no length": (
        "token endpoint",
        "trickles unsized",
        LOGIN.format("ReadTimeout"),
    ),
    "host's proxy trickles": ("host", "trickles as a proxy", HOST.format("ReadTimeout")),
    "token endpoint's proxy trickles": (
        "token endpoint",
        "trickles as a proxy",
        LOGIN.format("ReadTimeout"),
    ),
    "host's proxy trickles TLS": ("host", "trickles TLS as a proxy", HOST.format("ReadTimeout")),
    "token endpoint's proxy trickles TLS": (
        "token endpoint",
        "trickles TLS as a proxy",
        LOGIN.format("ReadTimeout"),
    ),
    "host redirects for ever": ("host", "redirects", HOST.format("TooManyRedirects")),
    # Each of its answers comes well within a read's timeout, the second past the request's.
    "host redirects slowly": ("host", "redirects slowly", HOST.format("ReadTimeout")),
    "token endpoint redirects slowly": (
        "token endpoint",
        "redirects slowly",
        LOGIN.format("ReadTimeout"),
    ),
    "host's addresses drop connections": ("host", "drops", HOST.format("ConnectTimeout")),
    "token endpoint's addresses drop connections": (
        "token endpoint",
        "drops",
        LOGIN.format("ConnectTimeout"),
    ),
    "host's resolver is silent": ("host", "silent resolver", HOST.format("ConnectionError")),
    "token endpoint's resolver is silent": (
        "token endpoint",
        "silent resolver",
        LOGIN.format("ConnectionError"),
    ),
    "host fails": ("host", 503, r"The warehouse kept failing for 2 seconds \(HTTP 503\)\."),
}


@pytest.fixture
def impatient(monkeypatch):
    monkeypatch.setattr(BaseLoader, "PATIENCE", PATIENCE)
    monkeypatch.setattr(BaseLoader, "TIMEOUT", TIMEOUT)


@pytest.fixture
def fail_requests(warehouse, monkeypatch):
    """Makes the warehouse answer `times` requests (-1: all) with `status`; logins succeed."""

    def fail(status: int, reason: str = "backendError", times: int = -1) -> None:
        left = times

        def respond(request: Request) -> object:
            nonlocal left
            if request.path == "/token" or left == 0:
                return answer(request)
            left -= 1
            error = {"code": status, "message": "Try again", "errors": [{"reason": reason}]}
            raise HttpError(status, {"error": error})

        answer = warehouse.respond
        monkeypatch.setattr(warehouse, "respond", respond)

    return fail


def error_within(seconds: float, load: Callable[[], object]) -> Exception:
    """The error that `load` ends with, which it must within `seconds`."""
    errors: list[Exception] = []

    def run() -> None:
        try:
            load()
        except Exception as error:
            errors.append(error)

    loading = threading.Thread(target=run, daemon=True)
    loading.start()
    loading.join(seconds)
    assert not loading.is_alive(), f"the load went on for more than {seconds} s"
    assert errors, "the load succeeded"
    return errors[0]


@pytest.mark.parametrize("load", LOADERS.values(), ids=LOADERS)
@pytest.mark.parametrize(("part", "fault", "message"), FAULTS.values(), ids=FAULTS)
def test_a_warehouse_that_cannot_be_reached_is_given_up_within_the_bound(
    warehouse, impatient, fail_requests, monkeypatch, tmp_path, load, part, fault, message
):
    with ExitStack() as stack:
        if fault == "refuses":
            url = stack.enter_context(nothing_listening())
        elif fault == "is silent":
            url = stack.enter_context(SilentServer()).url
        elif str(fault).endswith("as a proxy"):
            # of a tunnel to a host that it never reaches
            trickling = (
                TricklingTunnel(TIMEOUT / 5, opening=0.8 * TIMEOUT, seconds=2 * BOUND)
                if "TLS" in fault
                else TricklingServer(pause=TIMEOUT / 5, head=True)
            )
            monkeypatch.setenv("HTTPS_PROXY", stack.enter_context(trickling).url)
            for bypass in ("NO_PROXY", "no_proxy"):
                monkeypatch.delenv(bypass, raising=False)
            url = "https://nowhere.invalid"
        elif str(fault).startswith("trickles"):  # a byte well within a read's timeout
            trickling = TricklingServer(
                pause=TIMEOUT / 5,
                compressed=fault.endswith("compressed"),
                head=fault.endswith("headers"),
                sized=not fault.endswith("unsized"),
            )
            url = stack.enter_context(trickling).url
        elif fault in ("drops", "silent resolver"):
            url = stack.enter_context(name_that(fault))
        elif str(fault).startswith("redirects"):
            seconds = 0.8 * TIMEOUT if fault.endswith("slowly") else 0
            url = stack.enter_context(RedirectingServer(seconds)).url
        else:
            url = warehouse.url
            fail_requests(fault)
        if part == "host":
            monkeypatch.setenv("BIGQUERY_EMULATOR_HOST", url)
        else:
            monkeypatch.setenv("WAREHOUSE_CREDENTIALS", key_logging_in_at(warehouse, url, tmp_path))
        error = error_within(BOUND, load)

    assert isinstance(error, WarehouseError)
    assert re.fullmatch(message, str(error)), str(error)
    assert error.__cause__ is not None  # what the client last met, for a closer look


@pytest.mark.parametrize("load", LOADERS.values(), ids=LOADERS)
@pytest.mark.parametrize(
    ("status", "reason"),
    [(503, "backendError"), (429, "rateLimitExceeded"), (500, "internalError")],
)
def test_a_warehouse_that_fails_now_and_then_is_tried_again(
    warehouse, fail_requests, load, status, reason
):
    fail_requests(status, reason, times=2)
    assert not load()
    assert len(warehouse.queries) == 1


@pytest.mark.parametrize("load", LOADERS.values(), ids=LOADERS)
def test_a_query_that_runs_longer_than_any_bound_is_waited_for(
    warehouse, impatient, monkeypatch, load
):
    monkeypatch.setattr(warehouse, "running_seconds", BOUND)
    started = time.monotonic()
    assert not load()
    assert time.monotonic() - started >= BOUND  # it did wait for the job
    assert len(warehouse.queries) == 1

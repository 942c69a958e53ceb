"""`make try`: a user's script, in a folder of its own, against a market's stand-ins."""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from decimal import Decimal
from pathlib import Path

import psutil
import pytest

from sandbox.aave import RESERVES
from sandbox.synthetic import START_BLOCK

ROOT = Path(__file__).resolve().parents[2]
PAGE = ROOT / "docs/trying.md"
SCRIPTS = {
    "uniswap": ROOT / "examples/regular_buyer.py",
    "aave": ROOT / "examples/careful_borrower.py",
}
USAGE = "Write: make try SCRIPT=path/to/script.py MARKET=uniswap|aave [BLOCKS=N]"
PATH_LINE = re.compile(
    r"^(\w+) from ([\d,.]+) to ([\d,.]+) dollars over ([\d,]+) blocks, at its lowest ([\d,.]+)\.$",
    re.M,
)
SETTINGS = ["CHAIN", "RPC_URL", "WAREHOUSE_PROJECT", "WAREHOUSE_CREDENTIALS"]
SETTINGS += ["BACKTEST_START", "BACKTEST_END", "BACKTEST_POOL"]
RUN_SECONDS = 300
MAKE = [shutil.which("make") or "make", "--no-print-directory", "-C", str(ROOT)]


def make_try() -> list[str]:
    """The command, against the installation that runs these tests."""
    # The tests run after the build: only the recipe of `try` itself is under test here.
    # The venv as make names it, from the tree: make takes a path with a space for two.
    return [*MAKE, "-o", "install", "-o", "sandbox", f"VENV={os.path.relpath(sys.prefix, ROOT)}"]


def environ(folder: Path) -> dict[str, str]:
    """What a shell in `folder` would pass: none of the settings that the tests give themselves."""
    ours = {"CHAIN", "RPC_URL", "LOG_LEVEL", "MAKEFLAGS", "MFLAGS", "MAKELEVEL"}
    return {name: value for name, value in os.environ.items() if name not in ours} | {
        "PWD": str(folder)
    }


def run_try(folder: Path, *arguments: str, **settings: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [*make_try(), "try", *arguments],
        cwd=folder,
        env=environ(folder) | settings,
        capture_output=True,
        text=True,
        timeout=RUN_SECONDS,
        check=False,
    )


def number(text: str) -> Decimal:
    return Decimal(text.replace(",", ""))


def price_path(out: str) -> tuple[Decimal, Decimal, int, Decimal]:
    """The first, last and lowest price that make announced, and the number of blocks."""
    ((token, first, last, blocks, lowest),) = PATH_LINE.findall(out)
    assert token == "WETH"
    return number(first), number(last), int(number(blocks)), number(lowest)


def check_buyer(out: str) -> None:
    first, last, blocks, lowest = price_path(out)
    assert lowest <= min(first, last)
    # The script sees the pool that make described: its first price, before any trade of its own.
    prices = re.search(r"^WETH went from ([\d,.]+) to ([\d,.]+) USDC\.$", out, re.M)
    assert prices
    assert number(prices[1]) == first
    assert abs(number(prices[2]) - last) <= Decimal("0.05")
    # A payment in every tenth block of the range, at about the market's price.
    paid = re.search(r"^The buyer paid ([\d,.]+) USDC for ([\d.]+) WETH\.$", out, re.M)
    assert paid
    payments = len([b for b in range(START_BLOCK + 1, START_BLOCK + blocks + 1) if b % 10 == 0])
    assert number(paid[1]) == 100 * payments
    average = number(paid[1]) / number(paid[2])
    assert lowest * Decimal("0.99") < average < max(first, last) * Decimal("1.01")


def check_borrower(out: str) -> None:
    first, last, _, _ = price_path(out)
    assert last < first * Decimal("0.95")
    # Borrowed to loan-to-value over 1.35 at the first price that make announced.
    borrowed = re.search(r"^It borrowed ([\d,.]+) USDC against 10 WETH\.$", out, re.M)
    assert borrowed
    limit = 10 * first * RESERVES["WETH"].ltv / 10_000
    assert abs(number(borrowed[1]) / (limit / Decimal("1.35")) - 1) < Decimal("0.00001")
    # The fall took it below 1.3 at least once, and each time it repaid out of danger.
    repaid = re.findall(r"^Block \d+: the health factor was ([\d.]+); it repaid\.$", out, re.M)
    assert repaid
    assert all(Decimal("1.25") < Decimal(factor) < Decimal("1.3") for factor in repaid)
    end = re.search(r"at a health factor of ([\d.]+)\.$", out, re.M)
    assert end
    assert Decimal(end[1]) > Decimal("1.3")


@pytest.mark.parametrize(
    ("market", "blocks", "check"),
    [("uniswap", "120", check_buyer), ("aave", "90", check_borrower)],
)
def test_a_users_script_runs_unchanged_from_a_folder_of_its_own(tmp_path, market, blocks, check):
    # A relative path, with a space, from where make was run.
    folder = tmp_path / "my strategies"
    folder.mkdir()
    shutil.copy(SCRIPTS[market], folder / "my script.py")
    run = run_try(
        tmp_path, "SCRIPT=my strategies/my script.py", f"MARKET={market}", f"BLOCKS={blocks}"
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("Running my script.py with no outside service")
    check(run.stdout)
    # As many blocks as were asked for, each of them one that the script ran.
    assert price_path(run.stdout)[2] == int(blocks)
    # At the default LOG_LEVEL of WARNING, nothing worth a warning happened.
    assert "WARNING" not in run.stderr


FAILING = """
import os, sys
import vorn.config
print(sorted(name for name in {settings} if os.environ.get(name)))
print(os.getcwd())
sys.exit(3)
"""


@pytest.mark.parametrize(("market", "settings"), [("uniswap", SETTINGS), ("aave", SETTINGS[:-1])])
def test_the_script_gets_the_settings_of_its_market_and_make_fails_with_it(
    tmp_path, market, settings
):
    (tmp_path / "failing.py").write_text(FAILING.format(settings=SETTINGS))
    # A pool from outside, meant for another run, reaches no Aave script: neither from the
    # environment nor from a `.env` beside the script, which vorn reads when it is imported.
    outside = {"BACKTEST_POOL": "DAI/USDC-0.01"}
    (tmp_path / ".env").write_text("BACKTEST_POOL=WBTC/WETH-0.3\nRPC_URL=http://example.invalid\n")
    run = run_try(tmp_path, "SCRIPT=failing.py", f"MARKET={market}", "BLOCKS=5", **outside)
    printed = run.stdout.splitlines()
    assert printed[-2:] == [str(sorted(settings)), str(tmp_path)]
    # make exits 2 whatever its recipe's code, and names that code in its last line.
    assert run.returncode == 2
    assert run.stderr.splitlines()[-1].endswith("] Error 3")


@pytest.mark.parametrize(
    ("arguments", "problem"),
    [
        ([], "SCRIPT is missing. MARKET is missing. "),
        (["MARKET=uniswap"], "SCRIPT is missing. "),
        (["SCRIPT=strategy.py"], "MARKET is missing. "),
        (["SCRIPT=missing.py", "MARKET=aave"], "There is no file missing.py in {folder}. "),
        (["SCRIPT=.", "MARKET=aave"], "There is no file . in {folder}. "),
        (["SCRIPT=/missing.py", "MARKET=aave"], "There is no file /missing.py. "),
        # Taken as written, with no variable in it.
        (["SCRIPT=strategy$5.py", "MARKET=aave"], "There is no file strategy$5.py in {folder}. "),
        (["SCRIPT=strategy.py", "MARKET=foo"], "MARKET is uniswap or aave, not foo. "),
        (
            ["SCRIPT=strategy.py", "MARKET=uniswap aave"],
            "MARKET is uniswap or aave, not uniswap aave. ",
        ),
        (
            ["SCRIPT=strategy.py", "MARKET=aave", "BLOCKS=ten"],
            "BLOCKS is a number of blocks, not ten. ",
        ),
        (
            ["SCRIPT=strategy.py", "MARKET=aave", "BLOCKS=0"],
            "BLOCKS is a number of blocks, not 0. ",
        ),
    ],
)
def test_a_wrong_or_missing_argument_costs_one_line_that_says_what_to_write(
    tmp_path, arguments, problem
):
    (tmp_path / "strategy.py").write_text("raise SystemExit('it ran')\n")
    run = run_try(tmp_path, *arguments)
    assert run.returncode == 2
    assert run.stdout == ""
    (line,) = run.stderr.splitlines()
    assert line.endswith(f"*** {problem.format(folder=tmp_path)}{USAGE}.  Stop.")


def test_a_stale_pwd_is_named_as_the_folder_looked_in(tmp_path):
    (tmp_path / "strategy.py").write_text("raise SystemExit('it ran')\n")
    gone = tmp_path / "gone"
    run = run_try(tmp_path, "SCRIPT=strategy.py", "MARKET=uniswap", PWD=str(gone))
    assert run.returncode == 2
    assert f"There is no file strategy.py in {gone}. {USAGE}" in run.stderr


@pytest.mark.parametrize("name", ["cost$5.py", "-h", "--cwd"])
def test_the_script_is_the_file_named_as_written(tmp_path, name):
    # Decoys: what the name would be read as, if make or the runner read it.
    for decoy in ("cost.py", "cost5.py"):
        (tmp_path / decoy).write_text("print('a decoy ran')\n")
    (tmp_path / name).write_text("print('the script ran')\n")
    run = run_try(tmp_path, f"SCRIPT={name}", "MARKET=uniswap", "BLOCKS=2")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == "the script ran"


@pytest.mark.parametrize("market", ["uniswap", "aave"])
def test_more_blocks_than_the_machine_holds_are_refused_before_anything_starts(tmp_path, market):
    (tmp_path / "strategy.py").write_text("raise SystemExit('it ran')\n")
    # Without the install, as on a fresh clone: make refuses before it would build.
    command = [*MAKE, f"VENV={tmp_path / 'venv'}", "try", "SCRIPT=strategy.py"]
    command += [f"MARKET={market}", "BLOCKS=99999999999999999999"]
    run = subprocess.run(
        command, env=environ(tmp_path), capture_output=True, text=True, timeout=60, check=False
    )
    assert run.returncode == 2
    assert run.stdout == ""
    (line,) = run.stderr.splitlines()
    assert re.search(
        rf"\*\*\* BLOCKS is too many: .* GiB of this machine\. {re.escape(USAGE)}\.  Stop\.$", line
    )
    assert not (tmp_path / "venv").exists()


WAITING = """
import os, subprocess, time
from concurrent.futures import ProcessPoolExecutor

# What a script may start, which a signal sent to the script alone would not reach.
pool = ProcessPoolExecutor(1)
pool.submit(time.sleep, 0).result()
if os.fork() == 0:
    time.sleep(600)
subprocess.Popen(["sleep", "600"])
print("ready", flush=True)
time.sleep(600)
"""


def start(tmp_path: Path, command: list[str]) -> subprocess.Popen[str]:
    """make in a session of its own, as a terminal runs it, with the services' files in tmp/."""
    (tmp_path / "tmp").mkdir(exist_ok=True)
    return subprocess.Popen(
        command,
        cwd=tmp_path,
        env=environ(tmp_path) | {"TMPDIR": str(tmp_path / "tmp")},
        stdout=subprocess.PIPE,
        stderr=(tmp_path / "stderr").open("w"),
        text=True,
        start_new_session=True,
    )


def end(make: subprocess.Popen[str], descendants: list[psutil.Process]) -> list[psutil.Process]:
    """Kills whatever is left, and tells what was."""
    if make.poll() is None:
        os.killpg(make.pid, signal.SIGKILL)
    psutil.wait_procs(descendants, timeout=5)
    left = [process for process in descendants if running(process)]
    for process in left:
        with contextlib.suppress(psutil.NoSuchProcess):
            process.kill()
    return left


# Whom the signal is sent to: the whole foreground group, as a terminal does; make alone, as a
# cancelled CI job's runner may, or the kernel's killer when memory runs out; the runner alone, as a
# process manager may.
@pytest.mark.parametrize(
    ("goal", "signum", "to"),
    [
        ("uniswap", signal.SIGINT, "group"),
        ("aave", signal.SIGINT, "group"),
        ("uniswap", signal.SIGTERM, "runner"),
        ("aave", signal.SIGTERM, "runner"),
        ("aave", signal.SIGHUP, "runner"),
        ("uniswap", signal.SIGTERM, "make"),
        ("aave_liquidation", signal.SIGTERM, "make"),
        ("aave", signal.SIGKILL, "make"),
    ],
)
def test_a_terminating_signal_stops_the_script_and_every_service(tmp_path, goal, signum, to):
    (tmp_path / "waiting.py").write_text(WAITING)
    if goal in SCRIPTS:
        command = [*make_try(), "try", "SCRIPT=waiting.py", f"MARKET={goal}", "BLOCKS=5"]
        script, runner = "waiting.py", "sandbox trial"
    else:
        command = [*make_try(), "demo", f"DEMOS={goal}"]
        script, runner = f"{goal}.py", "sandbox demo"
    make = start(tmp_path, command)
    descendants: list[psutil.Process] = []
    try:
        descendants = started(make, script)
        (runner_process,) = [p for p in descendants if runner in command_of(p)]
        assert any(process.name() == "anvil" for process in descendants) == ("aave" in goal)
        # The services' files, which must be gone at the end.
        assert list((tmp_path / "tmp").iterdir())

        if to == "group":
            os.killpg(make.pid, signum)
        else:
            os.kill(make.pid if to == "make" else runner_process.pid, signum)
        code = make.wait(timeout=30)
    finally:
        left = end(make, descendants)
    assert left == []
    assert list((tmp_path / "tmp").iterdir()) == []
    if to == "runner":
        # make tells how its recipe ended, by the signal's name.
        assert code == 2
        last = (tmp_path / "stderr").read_text().splitlines()[-1]
        assert last.endswith(f"] {signal.strsignal(signum)}")
    else:
        assert code == -signum


@pytest.mark.parametrize(
    ("arguments", "target"),
    [
        (["try", "SCRIPT=script.py", "MARKET=uniswap"], "try"),
        (["demo", "DEMOS=aave_liquidation"], "demo-aave_liquidation"),
    ],
)
def test_ctrl_c_as_the_runner_imports_ends_make_with_the_one_line_of_later(
    tmp_path, arguments, target
):
    (tmp_path / "script.py").write_text("")
    # Python tells on stderr of each module that it has imported.
    make = subprocess.Popen(
        [*make_try(), *arguments],
        cwd=tmp_path,
        env=environ(tmp_path) | {"PYTHONPROFILEIMPORTTIME": "1"},
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
    )
    try:
        assert make.stderr
        # One of web3's first modules, long before the runner has all that it imports. Read from
        # the pipe itself, for the rest to follow on from where this stops.
        heard = b""
        while not re.search(rb"\| +web3\.", heard) and (
            read := os.read(make.stderr.fileno(), 4096)
        ):
            heard += read
        os.killpg(make.pid, signal.SIGINT)
        out, rest = make.communicate(timeout=30)
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(make.pid, signal.SIGKILL)
        make.wait()
    # The runner ends at once by the signal, and make, if it sees that before its own signal, ends
    # with 2: a race of make's, as in the wait for the lock.
    assert make.returncode in (-signal.SIGINT, 2)
    lines = (heard + rest).decode().splitlines()
    said = [line for line in lines if not line.startswith("import time:")]
    assert (out, [re.sub(r"Makefile:\d+", "Makefile:N", line) for line in said]) == (
        b"",
        [f"make: *** [Makefile:N: {target}] Interrupt"],
    )


def test_what_a_killed_runner_started_ends_with_it_and_the_next_run_removes_its_files(tmp_path):
    (tmp_path / "waiting.py").write_text(WAITING)
    make = start(tmp_path, [*make_try(), "try", "SCRIPT=waiting.py", "MARKET=aave", "BLOCKS=5"])
    descendants: list[psutil.Process] = []
    try:
        descendants = started(make, "waiting.py")
        (runner,) = [p for p in descendants if "sandbox trial" in command_of(p)]
        runner.kill()
        assert make.wait(timeout=30) == 2
        psutil.wait_procs(descendants, timeout=10)
    finally:
        left = end(make, descendants)
    assert left == []
    # Nothing could remove the killed run's files; the next run, in the same place, does.
    assert list((tmp_path / "tmp").iterdir())
    (tmp_path / "quick.py").write_text("print('done')\n")
    run = run_try(
        tmp_path, "SCRIPT=quick.py", "MARKET=uniswap", "BLOCKS=2", TMPDIR=str(tmp_path / "tmp")
    )
    assert run.returncode == 0, run.stderr
    assert list((tmp_path / "tmp").iterdir()) == []


# A signal that comes as the services stop, sent at the moment it once cut the warehouse's
# teardown short, before its folder was removed.
SIGNALLED_IN_TEARDOWN = """
import os, signal
from sandbox.demo import serve
from sandbox.stopping import run_until_stopped
from sandbox.warehouse import Warehouse

stop = Warehouse.__exit__

def signalled(self, *exception):
    os.kill(os.getpid(), signal.SIGTERM)
    stop(self, *exception)

def main():
    Warehouse.__exit__ = signalled
    with serve("uniswap", 2):
        return 0

run_until_stopped(main)
"""


def test_teardown_once_begun_runs_whole_and_the_signal_then_stops_the_runner(tmp_path):
    run = subprocess.run(
        [sys.executable, "-c", SIGNALLED_IN_TEARDOWN],
        cwd=ROOT,
        env=os.environ | {"TMPDIR": str(tmp_path)},
        capture_output=True,
        text=True,
        timeout=RUN_SECONDS,
        check=False,
    )
    assert run.returncode == -signal.SIGTERM, run.stderr
    assert list(tmp_path.iterdir()) == []


def started(make: subprocess.Popen[str], script: str) -> list[psutil.Process]:
    """make's descendants, once the script runs: waiting.py says so, an example is seen."""
    assert make.stdout
    if script == "waiting.py":
        for line in make.stdout:
            if line == "ready\n":
                break
    deadline = time.monotonic() + RUN_SECONDS
    while time.monotonic() < deadline:
        descendants = psutil.Process(make.pid).children(recursive=True)
        if any(command_of(process).endswith(f"/{script}") for process in descendants):
            return descendants
        time.sleep(0.1)
    raise AssertionError(f"{script} did not start")


def command_of(process: psutil.Process) -> str:
    with contextlib.suppress(psutil.Error):
        return " ".join(process.cmdline())
    return ""


def running(process: psutil.Process) -> bool:
    """Neither gone nor only waiting to be reaped."""
    try:
        return process.status() != psutil.STATUS_ZOMBIE
    except psutil.NoSuchProcess:
        return False


def test_the_page_shows_the_scripts_that_are_tried():
    shown = re.findall(r"^```python\n(.*?)^```$", PAGE.read_text(), re.M | re.S)
    assert shown == [SCRIPTS["uniswap"].read_text(), SCRIPTS["aave"].read_text()]

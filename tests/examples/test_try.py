"""`make try`: a user's script, in a folder of its own, against a market's stand-ins."""

import os
import re
import shutil
import signal
import subprocess
import sys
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


def make_try() -> list[str]:
    """The command, against the installation that runs these tests."""
    # The tests run after the build: only the recipe of `try` itself is under test here.
    built = ["-o", "install", "-o", "build/sandbox", f"VENV={sys.prefix}"]
    return [shutil.which("make") or "make", "--no-print-directory", "-C", str(ROOT), *built]


def environ(folder: Path) -> dict[str, str]:
    """What a shell in `folder` would pass: none of the settings that the tests give themselves."""
    ours = {"CHAIN", "RPC_URL", "LOG_LEVEL", "MAKEFLAGS", "MFLAGS", "MAKELEVEL"}
    return {name: value for name, value in os.environ.items() if name not in ours} | {
        "PWD": str(folder)
    }


def run_try(folder: Path, *arguments: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [*make_try(), "try", *arguments],
        cwd=folder,
        env=environ(folder),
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
    payments = len([b for b in range(START_BLOCK, START_BLOCK + blocks) if b % 10 == 0])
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
    # The range starts with the block before its first date.
    assert price_path(run.stdout)[2] == int(blocks) + 1
    # At the default LOG_LEVEL of WARNING, nothing worth a warning happened.
    assert "WARNING" not in run.stderr


FAILING = """
import os, sys
print(sorted(name for name in {settings} if name in os.environ))
print(os.getcwd())
sys.exit(3)
"""


@pytest.mark.parametrize(("market", "settings"), [("uniswap", SETTINGS), ("aave", SETTINGS[:-1])])
def test_the_script_gets_the_settings_of_its_market_and_make_fails_with_it(
    tmp_path, market, settings
):
    (tmp_path / "failing.py").write_text(FAILING.format(settings=SETTINGS))
    run = run_try(tmp_path, "SCRIPT=failing.py", f"MARKET={market}", "BLOCKS=5")
    printed = run.stdout.splitlines()
    assert printed[-2:] == [str(sorted(settings)), str(tmp_path)]
    # make exits 2 whatever its recipe's code, and names that code in its last line.
    assert run.returncode == 2
    assert run.stderr.splitlines()[-1].endswith("] Error 3")


@pytest.mark.parametrize(
    ("arguments", "problem"),
    [
        ([], ""),
        (["MARKET=uniswap"], ""),
        (["SCRIPT=strategy.py"], ""),
        (["SCRIPT=missing.py", "MARKET=aave"], "There is no file missing.py. "),
        (["SCRIPT=.", "MARKET=aave"], "There is no file .. "),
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
    assert line.endswith(f"*** {problem}{USAGE}.  Stop.")


WAITING = """
import time
print("ready", flush=True)
time.sleep(600)
"""


@pytest.mark.parametrize("market", ["uniswap", "aave"])
def test_ctrl_c_stops_the_script_and_every_service(tmp_path, market):
    (tmp_path / "waiting.py").write_text(WAITING)
    command = [*make_try(), "try", "SCRIPT=waiting.py", f"MARKET={market}", "BLOCKS=5"]
    # In a session of its own, as a terminal runs make: Ctrl-C signals the whole foreground group.
    make = subprocess.Popen(
        command,
        cwd=tmp_path,
        env=environ(tmp_path),
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
        start_new_session=True,
    )
    try:
        assert make.stdout
        for line in make.stdout:
            if line == "ready\n":
                break
        descendants = psutil.Process(make.pid).children(recursive=True)
        commands = [" ".join(process.cmdline()) for process in descendants]
        assert any(command.endswith("waiting.py") for command in commands)
        assert any(process.name() == "anvil" for process in descendants) == (market == "aave")

        os.killpg(make.pid, signal.SIGINT)
        assert make.wait(timeout=30) != 0
    finally:
        if make.poll() is None:
            os.killpg(make.pid, signal.SIGKILL)
    psutil.wait_procs(descendants, timeout=5)
    assert [process for process in descendants if running(process)] == []


def running(process: psutil.Process) -> bool:
    """Neither gone nor only waiting to be reaped."""
    try:
        return process.status() != psutil.STATUS_ZOMBIE
    except psutil.NoSuchProcess:
        return False


def test_the_page_shows_the_scripts_that_are_tried():
    shown = re.findall(r"^```python\n(.*?)^```$", PAGE.read_text(), re.M | re.S)
    assert shown == [SCRIPTS["uniswap"].read_text(), SCRIPTS["aave"].read_text()]

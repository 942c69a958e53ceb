"""The library's lines: through `logging`, at `LOG_LEVEL`, once each, coloured only on a tty."""

import os
import pty
import subprocess
import sys
import timeit

import pytest

SCRIPT = """
import logging, sys
if "configured" in sys.argv:
    logging.basicConfig(format="user: %(message)s")
from vorn.common.logger import Color, Level, log
log(Level.DEBUG, "a debug line")
log(Level.INFO, "an info line")
log(Level.INFO, "a yellow line", color=Color.YELLOW)
log(Level.INFO, "a plain line", color=Color.RESET)
log(Level.WARNING, "a warning line")
if "unset" in sys.argv:  # as a test's log capture leaves it
    logging.getLogger("vorn").setLevel(logging.NOTSET)
    log(Level.INFO, "a line after the level was unset")
"""


def run(level=None, *arguments, terminal=False):
    environment = {key: value for key, value in os.environ.items() if key != "LOG_LEVEL"}
    if level is not None:
        environment["LOG_LEVEL"] = level
    command = [sys.executable, "-c", SCRIPT, *arguments]
    if not terminal:
        done = subprocess.run(command, env=environment, capture_output=True, text=True, check=True)
        return done.stderr
    leader, follower = pty.openpty()
    with subprocess.Popen(command, env=environment, stderr=follower) as process:
        os.close(follower)
        output = b""
        while chunk := _read(leader):
            output += chunk
    os.close(leader)
    assert process.returncode == 0
    return output.decode().replace("\r\n", "\n")


def _read(descriptor):
    try:
        return os.read(descriptor, 4096)
    except OSError:  # the terminal closes with the process
        return b""


@pytest.mark.parametrize(
    ("level", "shown"),
    [
        (None, ["an info line", "a yellow line", "a plain line", "a warning line"]),
        ("INFO", ["an info line", "a yellow line", "a plain line", "a warning line"]),
        (
            "DEBUG",
            ["a debug line", "an info line", "a yellow line", "a plain line", "a warning line"],
        ),
        ("WARNING", ["a warning line"]),
        ("CRITICAL", []),
    ],
)
def test_log_level_filters_the_lines_and_each_shows_once(level, shown):
    lines = run(level).splitlines()
    assert [line.rpartition(":")[2] for line in lines] == shown
    assert "\033" not in "".join(lines)  # a pipe gets no colour


def test_a_users_configuration_is_kept_and_lines_still_show_once():
    assert run(None, "configured").splitlines() == [
        "user: an info line",
        "user: a yellow line",
        "user: a plain line",
        "user: a warning line",
    ]


def test_an_unset_level_is_log_levels_again():
    assert run("DEBUG", "unset").splitlines()[-1].endswith("a line after the level was unset")
    assert run("WARNING", "unset").splitlines() == ["WARNING:vorn:a warning line"]


def test_colour_goes_only_to_a_terminal():
    output = run(None, terminal=True)
    assert "\033[33ma yellow line\033[0m" in output
    assert "\033" not in output.replace("\033[33ma yellow line\033[0m", "")
    assert output.count("an info line") == 1


def test_a_filtered_line_costs_next_to_nothing():
    import logging

    from vorn.common.logger import Level, log

    log(Level.DEBUG, "the logger takes its level at its first line")
    quiet = logging.getLogger("vorn")
    previous = quiet.level
    quiet.setLevel(logging.ERROR)
    try:
        count = 20000
        ours = timeit.timeit(lambda: log(Level.INFO, "filtered"), number=count)
        theirs = timeit.timeit(lambda: quiet.info("filtered"), number=count)
    finally:
        quiet.setLevel(previous)
    assert ours < 10 * theirs

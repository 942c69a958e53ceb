"""Integer division of any size, the parsing of outside JSON, and the library's log lines."""

import json
import logging
import os
import subprocess
import sys
from collections.abc import Callable

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vorn.common import utils
from vorn.common.logger import Color, Level, log

big = st.integers(min_value=-(2**300), max_value=2**300)
positive = st.integers(min_value=1, max_value=2**300)


@given(big, positive)
def test_divisions_round_as_asked(a: int, b: int) -> None:
    floor, ceiling = a // b, -(-a // b)
    assert utils.div_round_up(a, b) == ceiling
    assert utils.integerdiv(a, b, True) == ceiling
    assert utils.integerdiv(a, b, False) == floor
    assert utils.integerdiv(a, b, 0) == floor


@given(big, positive)
def test_the_nearest_multiple_prefers_the_higher_of_two(value: int, n: int) -> None:
    nearest = utils.round_to_nearest_n(value, n)
    assert nearest % n == 0
    assert abs(nearest - value) * 2 <= n
    if abs(nearest - value) * 2 == n:
        assert nearest > value


def test_division_by_zero() -> None:
    with pytest.raises(ZeroDivisionError):
        utils.div_round_up(1, 0)


def nested(depth: int, inner: str = "") -> str:
    return "[" * depth + inner + "]" * depth


BOUND = utils.MAX_JSON_DEPTH


WITHIN = {
    "arrays": nested(BOUND),
    "objects": '{"a": ' * BOUND + "1" + "}" * BOUND,
    "both": nested(BOUND - 2, '{"b": [], "c": {}}'),
    "brackets in a string": '["' + "[" * 1000 + '"]',
    "an escaped quote": r'["\"' + "{" * 1000 + '"]',
    "escapes": r'["\u00e9", "\u20ac", "\ud83d\ude00", "\\"]',
    "wide characters": '["é€", "' + "😀[" * 1000 + '"]',  # stored two and four bytes a character
    "UTF-8": nested(BOUND).encode(),
    "UTF-16": nested(BOUND).encode("utf-16"),
    "UTF-32": bytearray(nested(BOUND).encode("utf-32")),
    "constants": "[1, Infinity, -Infinity, null, true]",
}


@pytest.mark.parametrize("document", WITHIN.values(), ids=WITHIN)
def test_json_within_the_bound_parses_as_python_parses_it(document: str | bytes) -> None:
    assert utils.parse_json(document) == json.loads(document)


# Each with the position of the bracket that goes one level too deep.
DEEPER = {
    "arrays": (nested(BOUND + 1), BOUND),
    "objects": ('{"a": ' * BOUND + "[1]" + "}" * BOUND, 6 * BOUND),
    "after an escaped backslash": (r'["\\", ' + nested(BOUND) + "]", 6 + BOUND),
    "after two-byte characters": ('["é€", ' + nested(BOUND) + "]", 6 + BOUND),
    "after four-byte characters": ('["😀", ' + nested(BOUND) + "]", 5 + BOUND),
    "UTF-16": (nested(100_000).encode("utf-16"), BOUND),  # no bracket hides in a wider encoding
    "unclosed": (b"[" * 100_000, BOUND),
}


@pytest.mark.parametrize("meet", [utils.parse_json, utils.check_json_depth])
@pytest.mark.parametrize(("document", "position"), DEEPER.values(), ids=DEEPER)
def test_deeper_json_is_malformed_where_it_goes_too_deep(
    meet: Callable[[str | bytes], object], document: str | bytes, position: int
) -> None:
    with pytest.raises(json.JSONDecodeError, match=f"^Nested deeper than {BOUND} levels") as raised:
        meet(document)
    assert raised.value.pos == position


def test_the_check_alone_passes_json_within_the_bound_and_bytes_that_json_cannot_decode() -> None:
    for document in [*WITHIN.values(), nested(BOUND + 1).encode() + b"\xff"]:
        assert utils.check_json_depth(document) is None


def test_anything_but_text_is_refused_as_python_refuses_it() -> None:
    with pytest.raises(TypeError, match="must be str, bytes or bytearray, not int"):
        utils.parse_json(7)


@pytest.mark.parametrize("document", ['["' + "[" * 1000, '["\\', '"', nested(BOUND, '"')])
def test_a_string_left_open_is_malformed_as_python_says(document: str) -> None:
    with pytest.raises(json.JSONDecodeError) as expected:
        json.loads(document)
    with pytest.raises(json.JSONDecodeError) as raised:
        utils.parse_json(document)
    assert (raised.value.msg, raised.value.pos) == (expected.value.msg, expected.value.pos)


# The smallest stack that Python gives a thread, 32 KiB, far below the 8 MiB of Linux's default.
SMALL_STACK = """
import json, sys, threading
from vorn.common import utils

sys.setrecursionlimit(1_000_000)  # as web3 raises it, past what the stack holds
threading.stack_size(32 * 1024)

def parse():
    depth = utils.MAX_JSON_DEPTH
    assert utils.parse_json("[" * depth + "]" * depth) is not None
    try:
        utils.parse_json("[" * 100_000 + "]" * 100_000)
    except json.JSONDecodeError as error:
        print(error)

thread = threading.Thread(target=parse)
thread.start()
thread.join()
"""


def test_json_at_the_bound_fits_a_small_thread_s_stack() -> None:
    done = subprocess.run(
        [sys.executable, "-c", SMALL_STACK], env=os.environ, capture_output=True, text=True
    )
    assert (done.returncode, done.stderr) == (0, "")
    assert (
        done.stdout
        == f"Nested deeper than {BOUND} levels: line 1 column {BOUND + 1} (char {BOUND})\n"
    )


def test_a_line_reaches_the_vorn_logger_plainly_when_it_is_no_terminal(
    caplog: pytest.LogCaptureFixture,
) -> None:
    # The level is LOG_LEVEL's, "INFO" in these tests.
    log(Level.INFO, "plain")
    log(Level.INFO, "coloured", color=Color.YELLOW)
    log(Level.DEBUG, "filtered")
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("vorn", logging.INFO, "plain"),
        ("vorn", logging.INFO, "coloured"),
    ]

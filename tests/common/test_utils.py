"""Integer division of any size, and the library's log lines."""

import logging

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

from types import SimpleNamespace

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vorn.environments.uniswapV3 import (
    _create_lp_liquidities,
    _create_tick_liquidity,
    _get_max_tick,
    _get_min_tick,
)


def event(pool, action, tick_range, liquidity):
    return SimpleNamespace(pool=pool, action=action, tick_range=tick_range, liquidity=liquidity)


def test_mints_and_burns_net_out_by_pool_and_range_in_the_order_first_seen():
    maps = _create_lp_liquidities(
        [
            event("B", "MINT", [-60, 0], 100),
            event("A", "Collect", [0, 60], 9),
            event("B", "Mint", [0, 60], 2**130),
            event("B", "burn", [-60, 0], 100),
        ]
    )
    assert str(maps) == str({"B": {"-60:0": 0, "0:60": 2**130}, "A": {"0:60": 0}})


def test_burning_more_than_was_minted_is_refused():
    with pytest.raises(AssertionError):
        _create_lp_liquidities([event("A", "Mint", [0, 60], 1), event("A", "Burn", [0, 60], 2)])


ticks = st.integers(-60, 60)


@given(st.dictionaries(st.tuples(ticks, ticks), st.integers(-5, 2**130)), st.integers(1, 12))
def test_buckets_are_those_of_stepping_through_every_range(ranges, spacing):
    expected = {}
    for (lower, upper), liquidity in ranges.items():
        for tick in range(lower, upper, spacing):
            expected[tick] = expected.get(tick, 0) + liquidity

    liquidity_map = {f"{lower}:{upper}": each for (lower, upper), each in ranges.items()}
    assert list(_create_tick_liquidity(liquidity_map, spacing).items()) == list(expected.items())


@pytest.mark.parametrize(
    ("liquidity_map", "lowest", "highest"),
    [
        ({}, 887271, -887271),
        # One wei of each token buys far more than a liquidity of 1, so these do not come back.
        ({"-100:50": 1}, -99, 49),
        ({"-20:300": 1, "-100:50": 1, "-900:900": 0}, -99, 299),
        ({"-100:50": 1, "-887272:887272": 10**6}, -99, 49),
    ],
)
def test_boundary_ticks_lie_just_inside_the_ranges_that_rounding_distorts(
    liquidity_map, lowest, highest
):
    assert _get_min_tick(2**96, liquidity_map) == lowest
    assert _get_max_tick(2**96, liquidity_map) == highest


@pytest.mark.parametrize(
    ("function", "arguments", "error"),
    [
        (_create_tick_liquidity, ({"0:10": 1}, 0), ValueError),
        (_create_tick_liquidity, ({"10": 1}, 1), IndexError),
        (_create_tick_liquidity, ({"a:b": 1}, 1), ValueError),
        (_get_min_tick, (2**96, {"1:2:3": 1}), ValueError),
    ],
)
def test_malformed_maps_are_refused(function, arguments, error):
    with pytest.raises(error):
        function(*arguments)

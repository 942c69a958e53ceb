"""The pool formulas by hand: exact integers, floor semantics and the protocol's rounding."""

import inspect
from decimal import Decimal, InvalidOperation, localcontext

import numpy as np
import pytest

from vorn.common import utils
from vorn.observations import uniswapV3 as pool_math
from vorn.observations.uniswapV3 import (
    batch_get_real_quantities,
    batch_get_virtual_quantities,
    get_liquidity,
    get_liquidity0,
    get_liquidity1,
    get_quantity0_delta,
    get_quantity1_delta,
    get_real_quantities,
    get_real_quantity0,
    get_real_quantity1,
    get_virtual_quantities,
    price_to_active_tick,
    price_to_sqrt_priceX96,
    price_to_tick,
    price_to_tick_range,
    price_wrt_range,
    sqrt_priceX96_to_price,
    sqrt_priceX96_to_tick,
    sqrt_priceX96_to_tick_range,
    tick_to_sqrt_priceX96,
)

Q96 = 2**96
MINUS_10 = 79188560314459151373725315960  # the square-root prices of ticks -10 and 10
PLUS_10 = 79267784519130042428790663799


@pytest.mark.parametrize(
    ("tick", "sqrt_price"),
    [
        (0, Q96),
        (1, 79232123823359799118286999568),
        (-1, 79224201403219477170569942574),
        (-10, MINUS_10),
        (10, PLUS_10),
        (887272, 1461446703485210103287273052203988822378723970342),
        (-887272, 4295128739),
    ],
)
def test_a_tick_has_the_square_root_price_of_the_pool(tick, sqrt_price):
    assert tick_to_sqrt_priceX96(tick) == sqrt_price
    assert tick_to_sqrt_priceX96(tick=tick) == sqrt_price


@pytest.mark.parametrize(
    ("call", "error", "text"),
    [
        (
            lambda: tick_to_sqrt_priceX96(887273),
            AssertionError,
            "^abs.tick. cannot exceed 887272 but is 887273$",
        ),
        (lambda: tick_to_sqrt_priceX96(-887273), AssertionError, "but is 887273$"),
        (lambda: tick_to_sqrt_priceX96(-(2**300)), AssertionError, f"but is {2**300}$"),
        (lambda: tick_to_sqrt_priceX96(1.0), AssertionError, "^tick must be an integer$"),
        (lambda: tick_to_sqrt_priceX96(None), AssertionError, "^tick must be an integer$"),
        (lambda: price_wrt_range(Q96, 887273, 0), AssertionError, "but is 887273$"),
        (lambda: price_wrt_range(Q96, 0, "10"), TypeError, None),
        (
            lambda: get_real_quantities(Q96, 1, 0.5, 10),
            AssertionError,
            "^tick_lower must be an integer but is <class 'float'>$",
        ),
        (
            lambda: get_real_quantities(Q96, 1, 0, None),
            AssertionError,
            "^tick_upper must be an integer but is <class 'NoneType'>$",
        ),
        (lambda: get_real_quantities(Q96, 1, -887273, 887273), AssertionError, "but is 887273$"),
        (lambda: get_real_quantities(Q96, None, 0, 10), TypeError, None),
        (lambda: get_liquidity(Q96, (1, 2), 10, 10), ZeroDivisionError, None),
        (lambda: get_liquidity(Q96, [1, 2], 0, 10), TypeError, None),
        (lambda: get_liquidity(Q96, (1, 2, 3), 0, 887273), ValueError, "too many values"),
        (lambda: get_liquidity0(Q96, Q96, 1), ZeroDivisionError, None),
        (lambda: get_liquidity1(Q96, Q96, 1), ZeroDivisionError, None),
        (lambda: get_liquidity0(Q96, 2 * Q96, 1.0), TypeError, None),
        (lambda: get_real_quantity0(1, 0, Q96, False), ZeroDivisionError, None),
        (lambda: get_real_quantity0(1, 0, Q96, True), ZeroDivisionError, None),
        (lambda: get_quantity0_delta(0, Q96, 1), ZeroDivisionError, None),
        (lambda: get_virtual_quantities([1, 2], 1, 0, 10), TypeError, None),
        (lambda: get_virtual_quantities((1,), 1, 0, 10), ValueError, "not enough values"),
        (
            lambda: get_virtual_quantities((1, 2), 1, -887273, 887274),
            AssertionError,
            "but is 887273$",
        ),
        (lambda: sqrt_priceX96_to_tick(0), ValueError, "domain"),
        (lambda: sqrt_priceX96_to_tick(-1), ValueError, "domain"),
        (lambda: sqrt_priceX96_to_tick(1.5), TypeError, None),
        (lambda: sqrt_priceX96_to_tick_range(Q96, 0), ZeroDivisionError, None),
        (lambda: price_to_tick(Decimal(0), (18, 18)), ValueError, "domain"),
        (lambda: price_to_tick(Decimal(1), (18,)), IndexError, None),
        (lambda: price_to_tick(Decimal(1), [18, 18]), TypeError, None),
        (lambda: price_to_tick_range(Decimal(1), 0, (18, 18)), ZeroDivisionError, None),
        (lambda: price_to_sqrt_priceX96(Decimal(-1)), InvalidOperation, None),
        (lambda: sqrt_priceX96_to_price(Q96, (18,)), IndexError, None),
        (lambda: price_to_active_tick(Decimal(1), 10, (6,)), IndexError, None),
        (lambda: batch_get_real_quantities(Q96, [], [0]), ValueError, None),
        (lambda: batch_get_real_quantities(Q96, [1, 2, 3], [0, 10, 20]), ValueError, None),
        (lambda: batch_get_real_quantities(Q96, [1.0], [0, 10]), TypeError, None),
        (lambda: batch_get_virtual_quantities([[1, 2, 3]], [1], [0, 10]), ValueError, None),
    ],
)
def test_bad_input_gets_the_documented_error(call, error, text):
    with pytest.raises(error, match=text):
        call()


@pytest.mark.parametrize(
    ("price", "sqrt_price"),
    [
        ("1", Q96),
        ("4", 158456325028528675187087900672),
        ("0.25", 39614081257132168796771975168),
        ("2", 112045541949572279837463876454),
        ("0", 0),
    ],
)
def test_a_raw_price_has_a_square_root_price(price, sqrt_price):
    assert price_to_sqrt_priceX96(price=Decimal(price)) == sqrt_price


@pytest.mark.parametrize(
    ("sqrt_price", "tick"),
    [
        (Q96, 0),
        (Q96 - 1, 0),  # the same double as 2^96, although its exact tick is -1
        (79230143168812068355915474952, 0),
        (79226181958741907382056946455, -1),
    ],
)
def test_a_square_root_price_has_an_estimated_tick(sqrt_price, tick):
    assert sqrt_priceX96_to_tick(sqrt_priceX96=sqrt_price) == tick


@pytest.mark.parametrize(
    ("price", "decimals", "tick", "spacing", "tick_range"),
    [
        ("1", (18, 18), 0, 10, (0, 10)),
        ("0.99995", (18, 18), -1, 10, (-10, 0)),
        ("1.0001", (18, 18), 1, 10, (0, 10)),  # logarithm over logarithm of one double
        ("1", (6, 18), 276324, 60, (276300, 276360)),
        ("1", (18, 6), -276325, 60, (-276360, -276300)),
        ("2000", (18, 6), -200312, 10, (-200320, -200310)),
    ],
)
def test_a_human_price_has_an_estimated_tick_and_range(price, decimals, tick, spacing, tick_range):
    assert price_to_tick(Decimal(price), decimals) == tick
    assert price_to_tick(price=Decimal(price), decimals=decimals) == tick
    assert price_to_tick_range(Decimal(price), spacing, decimals) == tick_range


@pytest.mark.parametrize(
    ("price", "spacing", "decimals", "tick"),
    [("1", 60, (6, 18), 276300), ("1", 60, (18, 6), -276300), ("0.99995", 10, (18, 18), 0)],
)
def test_an_active_tick_is_the_nearest_multiple_of_the_spacing(price, spacing, decimals, tick):
    assert price_to_active_tick(Decimal(price), spacing, decimals) == tick


@pytest.mark.parametrize(
    ("sqrt_price", "ticks", "placement"),
    [
        (MINUS_10, (-10, 10), 0),
        (MINUS_10 - 1, (-10, 10), 1),
        (PLUS_10, (-10, 10), 2),
        (PLUS_10 - 1, (-10, 10), 0),
        (Q96, (10, -10), 1),
        (PLUS_10, (10, -10), 2),
    ],
)
def test_a_price_lies_below_within_or_above_a_range(sqrt_price, ticks, placement):
    assert price_wrt_range(sqrt_price, *ticks) == placement


@pytest.mark.parametrize(
    ("function", "arguments", "result"),
    [
        (get_liquidity0, (MINUS_10, PLUS_10, 10**18), 1000049957502126073578),
        (get_liquidity1, (MINUS_10, PLUS_10, 10**18), 1000049957502126073578),
        (get_liquidity1, (Q96, 2 * Q96, Q96), Q96),
        (get_liquidity0, (Q96, 2 * Q96, 1000000), 2000000),
        (get_liquidity1, (2 * Q96, Q96, 1), -1),  # reversed bounds are floored, not refused
        (get_real_quantity0, (10**18, MINUS_10, PLUS_10, False), 999950044993501),
        (get_real_quantity0, (10**18, MINUS_10, PLUS_10, True), 999950044993502),
        (get_real_quantity0, (1, Q96, 3 * Q96, False), 0),
        (get_real_quantity0, (1, Q96, 3 * Q96, True), 1),
        (get_real_quantity0, (2000000, Q96, 2 * Q96, 0), 1000000),
        (get_real_quantity0, (2000000, Q96, 2 * Q96, "yes"), 1000000),
        (get_real_quantity0, (5, Q96, Q96, True), 0),
        (get_real_quantity1, (3, Q96, Q96 + Q96 // 2, False), 1),
        (get_real_quantity1, (3, Q96, Q96 + Q96 // 2, True), 2),
        (get_real_quantity1, (2, Q96, Q96 + Q96 // 2, True), 1),
        (get_real_quantity1, (5, Q96, Q96, True), 0),
        (get_quantity0_delta, (MINUS_10, PLUS_10, 10**18), 999950044993502),
        (get_quantity0_delta, (MINUS_10, PLUS_10, -(10**18)), -999950044993501),
        (get_quantity0_delta, (PLUS_10, MINUS_10, 10**18), 999950044993502),
        (get_quantity1_delta, (MINUS_10, PLUS_10, 10**18), 999950044993502),
        (get_quantity1_delta, (MINUS_10, PLUS_10, -(10**18)), -999950044993501),
        (get_quantity0_delta, (Q96, 3 * Q96, 3), 2),
        (get_quantity0_delta, (Q96, 3 * Q96, -3), -2),
        (get_quantity1_delta, (Q96, Q96 + Q96 // 2, 3), 2),
        (get_quantity1_delta, (Q96, Q96 + Q96 // 2, -3), -1),
        (get_quantity0_delta, (Q96, 3 * Q96, 0), 0),
        (get_quantity1_delta, (Q96, 3 * Q96, 0), 0),
        (get_virtual_quantities, ((0, 0), 10**18, -10, 10), (999500149965006998,) * 2),
        (
            get_virtual_quantities,
            ((5, 7), 10**18, -10, 10),
            (999500149965007003, 999500149965007005),
        ),
        (get_virtual_quantities, ((5, 7), 100, 0, 0), (105, 107)),
    ],
)
def test_liquidity_and_amounts_round_as_the_protocol_does(function, arguments, result):
    assert function(*arguments) == result


def test_nothing_is_limited_to_256_bits():
    liquidity = 2**300
    assert get_real_quantity1(liquidity, Q96, 2 * Q96, False) == liquidity
    assert get_quantity0_delta(Q96, 2 * Q96, -liquidity) == -(liquidity // 2)
    assert get_liquidity0(Q96, 2 * Q96, 2**400) == 2**401


def test_the_formulas_do_not_go_through_the_replaceable_utilities(monkeypatch):
    monkeypatch.setattr(utils, "div_round_up", lambda a, b: "replaced")
    monkeypatch.setattr(utils, "integerdiv", lambda a, b, round_up: "replaced")
    assert get_real_quantity0(10**18, MINUS_10, PLUS_10, True) == 999950044993502
    assert get_quantity1_delta(MINUS_10, PLUS_10, 10**18) == 999950044993502


@pytest.mark.parametrize(
    ("function", "arguments", "result"),
    [
        (utils.div_round_up, (7, 2), 4),
        (utils.div_round_up, (-7, 2), -3),
        (utils.div_round_up, (2**300 + 1, 2**150), 2**150 + 1),
        (utils.integerdiv, (7, 2, True), 4),
        (utils.integerdiv, (7, 2, False), 3),
        (utils.integerdiv, (-7, 2, False), -4),
        (utils.round_to_nearest_n, (14, 10), 10),
        (utils.round_to_nearest_n, (16, 10), 20),
        (utils.round_to_nearest_n, (-14, 10), -10),
        (utils.round_to_nearest_n, (-16, 10), -20),
    ],
)
def test_the_utilities_divide_integers_of_any_size(function, arguments, result):
    assert function(*arguments) == result


@pytest.mark.parametrize(
    ("ticks", "placement"),
    [
        ((10, 20), "below"),
        ((0, 10), "lower bound"),
        ((-10, 10), "within"),
        ((-10, 0), "upper bound"),
    ],
)
def test_real_quantities_split_at_the_price(ticks, placement):
    lower, upper = tick_to_sqrt_priceX96(ticks[0]), tick_to_sqrt_priceX96(ticks[1])
    liquidity = 10**24
    whole0 = get_real_quantity0(liquidity, lower, upper, True)
    whole1 = get_real_quantity1(liquidity, lower, upper, True)
    expected = {
        "below": (whole0, 0),
        "lower bound": (whole0, 0),
        "within": (
            get_real_quantity0(liquidity, Q96, upper, True),
            get_real_quantity1(liquidity, lower, Q96, True),
        ),
        "upper bound": (0, whole1),
    }[placement]
    assert get_real_quantities(Q96, liquidity, *ticks) == expected
    assert get_real_quantities(Q96, liquidity, *ticks, True) == expected
    assert (
        get_real_quantities(
            sqrt_priceX96=Q96, liquidity=liquidity, tick_lower=ticks[0], tick_upper=ticks[1]
        )
        == expected
    )
    floored = get_real_quantities(Q96, liquidity, *ticks, round_up=False)
    assert all(e - 1 <= f <= e for e, f in zip(expected, floored, strict=True))
    assert get_real_quantities(12345, liquidity, 7, 7) == (0, 0)


def test_liquidity_at_a_bound_depends_on_one_amount_only():
    lower, upper = tick_to_sqrt_priceX96(-10), tick_to_sqrt_priceX96(10)
    assert get_liquidity(lower, (10**18, 1), -10, 10) == get_liquidity0(lower, upper, 10**18)
    assert get_liquidity(upper, (1, 10**18), -10, 10) == get_liquidity1(lower, upper, 10**18)
    inside = get_liquidity(Q96, (10**18, 10**18), -10, 10)
    token0_side = get_liquidity0(Q96, upper, 10**18)
    assert inside == min(token0_side, get_liquidity1(lower, Q96, 10**18))
    excess = 1 if inside == token0_side else 0
    raised = [10**18, 10**18]
    raised[excess] *= 5
    assert get_liquidity(Q96, tuple(raised), -10, 10) == inside


@pytest.mark.parametrize(
    ("sqrt_price", "spacing", "tick_range"),
    [
        (Q96, 10, (0, 10)),
        (tick_to_sqrt_priceX96(-5), 10, (-10, 0)),
        (tick_to_sqrt_priceX96(10), 10, (10, 20)),
    ],
)
def test_a_square_root_price_lies_in_a_unit_range(sqrt_price, spacing, tick_range):
    assert sqrt_priceX96_to_tick_range(sqrt_price, spacing) == tick_range


def test_a_price_is_worked_in_decimal_in_the_callers_context():
    assert sqrt_priceX96_to_price(Q96, (18, 18)) == 1
    # A negative power of ten is the double nearest to it, and keeps that double's value.
    assert sqrt_priceX96_to_price(Q96, (6, 18)) == +Decimal(10.0**-12)
    assert sqrt_priceX96_to_price(Q96, (18, 6)) == 10**12
    third = tick_to_sqrt_priceX96(10)
    assert len(sqrt_priceX96_to_price(third, (18, 18)).as_tuple().digits) == 78
    with localcontext() as context:
        context.prec = 5
        assert sqrt_priceX96_to_price(third, (18, 18)) == Decimal("1.0010")


def test_batches_apply_the_single_formulas_exactly():
    lower_ticks = [-20, -10, 0, 10]
    liquidities = [10**18, 2**200, 5]
    rows = batch_get_real_quantities(
        sqrt_priceX96=Q96, liquidities=liquidities, lower_ticks=lower_ticks
    )
    assert rows.shape == (3, 2)
    assert rows.dtype == object
    for row, liquidity, lower, upper in zip(
        rows, liquidities, lower_ticks[:-1], lower_ticks[1:], strict=True
    ):
        assert tuple(row) == get_real_quantities(Q96, liquidity, lower, upper)
    assert type(rows[1][1]) is int

    one = batch_get_real_quantities(Q96, [7], np.array([-10, 10]))
    assert one.tolist() == [list(get_real_quantities(Q96, 7, -10, 10))]
    shared = batch_get_real_quantities(Q96, [10**18], lower_ticks)
    assert shared.shape == (3, 2)

    real = [[1, 2], [3, 4], [2**100, 5]]
    virtual = batch_get_virtual_quantities(real, liquidities, lower_ticks)
    for row, amounts, liquidity, lower, upper in zip(
        virtual, real, liquidities, lower_ticks[:-1], lower_ticks[1:], strict=True
    ):
        assert tuple(row) == get_virtual_quantities(tuple(amounts), liquidity, lower, upper)


def test_the_module_hands_on_its_public_names_and_keeps_its_memos():
    names = {}
    exec("from vorn.observations.uniswapV3 import *", names)
    for name in ("deploy_cfg", "money", "utils", "np", "Web3", "Decimal", "MAX_UINT128", "BaseObs"):
        assert name in names
    assert "get_pool_fee" in names
    assert "UniV3Obs" in names
    assert "_get_pool_tokens" not in names
    assert "_get_tick_spacing" not in names
    assert pool_math.UniV3Obs.POOL_SIZE == 2


def test_the_documentation_texts_are_the_published_ones():
    from vorn.actions import quillet

    assert get_quantity0_delta.__doc__ == "GetAmount0Delta as in UniswapV3Pool."
    assert get_quantity1_delta.__doc__ == "GetAmount1Delta as in UniswapV3Pool."
    assert pool_math.UniV3Obs.__doc__ == (
        "The UniV3Obs contains observation logic for the agents and policies."
    )
    assert quillet.__doc__ == "Base action classes for all environments."
    assert quillet.BaseAction.__doc__.startswith("Base action class for all environments.")
    assert "The agent executing the action." in quillet.BaseAction.__doc__
    assert quillet.BaseAction.encode.__doc__ == (
        "Encode the action in a purely numerical dictionary format."
    )
    assert list(inspect.signature(get_liquidity0).parameters) == [
        "lower_sqrt_priceX96", "uppper_sqrt_priceX96", "real_quantity0",
    ]  # fmt: skip
    assert inspect.signature(get_real_quantities).parameters["round_up"].default is True

"""Token units and raw units, exactly, for every amount that a token can hold."""

from decimal import Decimal, localcontext

from hypothesis import given
from hypothesis import strategies as st

from vorn.money import to_human_format, to_machine_format

raw_amounts = st.integers(min_value=0, max_value=2**256 - 1)
decimals = st.integers(min_value=0, max_value=36)


@given(raw_amounts, decimals)
def test_raw_amounts_go_there_and_back_exactly(amount: int, places: int) -> None:
    human = to_human_format(amount, places)
    assert isinstance(human, Decimal)
    assert human * 10**places == amount
    assert to_machine_format(human, places) == amount


@given(raw_amounts, decimals)
def test_the_script_s_decimal_context_does_not_matter(amount: int, places: int) -> None:
    with localcontext(prec=3):
        human = to_human_format(amount, places)
        assert to_machine_format(human, places) == amount


@given(raw_amounts, st.integers(min_value=1, max_value=18))
def test_what_is_finer_than_one_raw_unit_is_cut_off(amount: int, places: int) -> None:
    with localcontext(prec=200):
        finer = to_human_format(amount, places) + Decimal(9).scaleb(-places - 1)
    assert to_machine_format(finer, places) == amount


def test_integers_floats_and_texts() -> None:
    assert to_machine_format(1, 18) == 10**18
    assert to_machine_format(0.1, 18) == 10**17  # the float's printed form, not its binary value
    assert to_machine_format(Decimal("1.5"), 6) == 1_500_000
    assert to_human_format(1_500_000, 6) == Decimal("1.5")
    assert str(to_human_format(10**18, 18)) == "1"

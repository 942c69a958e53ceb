"""The check of one-token liquidity quotes against the pool's current tick."""

from decimal import Decimal

import pytest

from vorn.validations.lumbrel import validate_lumbrel

TOKEN1_LOWER = (
    "For single sided liquidity on token1, the current tick should be greater than the lower tick"
)
TOKEN1_UPPER = (
    "For single sided liquidity on token1, the current tick should be greater than the upper tick"
)
TOKEN0_LOWER = (
    "For single sided liquidity on token0, the current tick should be less than the lower tick"
)
TOKEN0_UPPER = (
    "For single sided liquidity on token0, the current tick should be less than the upper tick"
)


@pytest.mark.parametrize(
    ("quote", "offsets", "refusal"),
    [
        ((0, 5), (-50, -10), None),
        ((0, 5), (-50, 0), TOKEN1_UPPER),  # the pool would take it; the check does not
        ((0, 5), (0, 40), TOKEN1_LOWER),
        ((Decimal("0.00"), 5), (0, 40), TOKEN1_LOWER),
        ((5, 0), (10, 50), None),
        ((5, Decimal(0)), (0, 40), TOKEN0_LOWER),
        ((5, 0), (10, -10), TOKEN0_UPPER),
        ((0, 0), (-50, -10), None),
        ((0, 0), (10, 50), TOKEN1_LOWER),
        ((5, 7), (10, 50), None),
    ],
)
def test_a_one_token_quote_must_lie_on_its_side_of_the_price(deep_pool, quote, offsets, refusal):
    env, _ = deep_pool
    pool = env.obs.pools[0]
    tick = env.obs.slot0(pool)[1]
    tick_range = (tick + offsets[0], tick + offsets[1])
    if refusal is None:
        assert validate_lumbrel(quote, tick_range, pool, env.obs) is None
    else:
        with pytest.raises(AssertionError, match=f"^{refusal}$"):
            validate_lumbrel(quote=quote, tick_range=tick_range, pool=pool, obs=env.obs)


def test_an_unknown_pool_is_the_backends_error(deep_pool):
    env, _ = deep_pool
    with pytest.raises(KeyError):
        validate_lumbrel((0, 5), (0, 10), "nowhere", env.obs)

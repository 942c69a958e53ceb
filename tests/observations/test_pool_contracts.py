"""The pool formulas against the pool and position-manager contracts themselves."""

import random

import pytest
from hypothesis import event, example, given, settings
from hypothesis import strategies as st
from support import FINE_POOL, MAX_TICK, MIN_TICK
from web3.exceptions import ContractLogicError

from vorn.network.constants import MAX_UINT256
from vorn.observations.uniswapV3 import (
    get_liquidity,
    get_liquidity0,
    get_liquidity1,
    get_quantity0_delta,
    get_quantity1_delta,
    get_real_quantities,
    price_wrt_range,
    tick_to_sqrt_priceX96,
)

FEE = 100
EVERYTHING = 2**200


class Pool:
    """The fine pool of `deep_pool`, moved and minted in by its whale."""

    def __init__(self, env, whale):
        self.env, self.backend, self.sender = env, env.backend, {"from": whale.account.address}
        self.tokens = [self.backend.name2address[token] for token in ("USDC", "WETH")]
        self.owner = whale.account.address

    def slot(self):
        return list(self.env.obs.slot0(FINE_POOL)[:2])

    def move_to(self, sqrt_price):
        """Trades until the pool stands at exactly `sqrt_price`."""
        current = self.env.obs.slot0(FINE_POOL)[0]
        if sqrt_price == current:
            return
        down = sqrt_price < current
        pair = self.tokens if down else self.tokens[::-1]
        params = (*pair, FEE, self.owner, MAX_UINT256, EVERYTHING, 0, sqrt_price)
        self._transact("SwapRouter", "exactInputSingle", params)

    def mint(self, ticks, amounts, *, send=False):
        """What the manager mints for `amounts`: (token id, liquidity, amount0, amount1)."""
        params = (*self.tokens, FEE, *ticks, *amounts, 0, 0, self.owner, MAX_UINT256)
        minted = self._call("NonfungiblePositionManager", "mint", params)
        if send:
            self._transact("NonfungiblePositionManager", "mint", params)
        return minted

    def decrease(self, token_id, liquidity, *, send=False):
        params = (token_id, liquidity, 0, 0, MAX_UINT256)
        returned = tuple(self._call("NonfungiblePositionManager", "decreaseLiquidity", params))
        if send:
            self._transact("NonfungiblePositionManager", "decreaseLiquidity", params)
        return returned

    def _call(self, contract, function, params):
        function = getattr(self.backend.get_contract(contract).functions, function)
        return self.backend.contract_call(function, [params], self.sender)

    def _transact(self, contract, function, params):
        function = getattr(self.backend.get_contract(contract).functions, function)
        self.backend.contract_transact(function, [params], self.sender)


def telling_ticks():
    """Every bit of a tick's magnitude alone and with all lower ones, the limits, and others."""
    ticks = {0, MIN_TICK + 1, MAX_TICK - 1}
    for bit in range(20):
        for magnitude in (2**bit, 2 ** (bit + 1) - 1):
            ticks |= {min(magnitude, MAX_TICK - 1), -min(magnitude, MAX_TICK - 1)}
    draw = random.Random(4)
    ticks |= {draw.randint(MIN_TICK + 1, MAX_TICK - 1) for _ in range(40)}
    return sorted(ticks, reverse=True)


def test_the_pool_takes_each_square_root_price_for_the_bound_of_its_tick(deep_pool):
    """A pool stands at tick t from exactly the square-root price of t, and at t - 1 just below."""
    pool = Pool(*deep_pool)
    for tick in telling_ticks():
        sqrt_price = tick_to_sqrt_priceX96(tick)
        pool.move_to(sqrt_price - 1)
        assert pool.slot() == [sqrt_price - 1, tick - 1]
        pool.move_to(sqrt_price)
        assert pool.slot() == [sqrt_price, tick]


def expected_amounts(sqrt_price, liquidity, lower, upper):
    """What the pool takes for `liquidity`, by the signed delta formulas."""
    prices = tick_to_sqrt_priceX96(lower), tick_to_sqrt_priceX96(upper)
    placement = price_wrt_range(sqrt_price, lower, upper)
    bounds0 = {0: (sqrt_price, prices[1]), 1: prices, 2: None}[placement]
    bounds1 = {0: (prices[0], sqrt_price), 1: None, 2: prices}[placement]
    amount0 = get_quantity0_delta(*bounds0, liquidity) if bounds0 else 0
    amount1 = get_quantity1_delta(*bounds1, liquidity) if bounds1 else 0
    return amount0, amount1


def tick_near(anchor: int):
    return st.one_of(
        st.sampled_from([MIN_TICK, MAX_TICK]),
        st.integers(MIN_TICK, MAX_TICK),
        st.integers(-3, 3).map(lambda offset: max(MIN_TICK, min(MAX_TICK, anchor + offset))),
    )


@st.composite
def positions(draw):
    price_tick = draw(st.integers(MIN_TICK + 2, MAX_TICK - 2))
    sqrt_price = tick_to_sqrt_priceX96(price_tick) + draw(st.sampled_from([-1, 0, 0, 1, 12345]))
    lower, upper = sorted(
        draw(st.lists(tick_near(price_tick), min_size=2, max_size=2, unique=True))
    )
    amounts = tuple(draw(st.integers(0, 2**110)) >> draw(st.integers(0, 110)) for _ in range(2))
    return sqrt_price, (lower, upper), amounts


def either_liquidity_overflows(sqrt_price, amounts, lower, upper):
    """Within the range the manager works out each token's liquidity in 128 bits, and reverts if
    either overflows, before it takes the lesser."""
    prices = tick_to_sqrt_priceX96(lower), tick_to_sqrt_priceX96(upper)
    if not prices[0] < sqrt_price < prices[1]:
        return False
    each = (
        get_liquidity0(sqrt_price, prices[1], amounts[0]),
        get_liquidity1(prices[0], sqrt_price, amounts[1]),
    )
    return max(each) >= 2**128


@settings(max_examples=300, deadline=None)
@given(positions())
@example(position=(2**96 + 1, (0, MAX_TICK), (1, 2**32)))  # token1's liquidity is 2**128
def test_liquidity_and_amounts_are_those_of_the_position_manager(deep_pool, position):
    sqrt_price, ticks, amounts = position
    liquidity = get_liquidity(sqrt_price, amounts, *ticks)
    event("placement", price_wrt_range(sqrt_price, *ticks))
    if not 0 < liquidity <= 2**100:  # the manager mints nothing, or more than a tick may hold
        return
    if either_liquidity_overflows(sqrt_price, amounts, *ticks):
        pool = Pool(*deep_pool)
        pool.move_to(sqrt_price)
        with pytest.raises(ContractLogicError):
            pool.mint(ticks, amounts)
        return
    event("minted")
    pool = Pool(*deep_pool)
    pool.move_to(sqrt_price)

    token_id, minted, paid0, paid1 = pool.mint(ticks, amounts, send=True)

    assert minted == liquidity
    assert (paid0, paid1) == get_real_quantities(sqrt_price, liquidity, *ticks)
    assert (paid0, paid1) == expected_amounts(sqrt_price, liquidity, *ticks)
    part = liquidity // 3 + 1
    returned = pool.decrease(token_id, part)
    assert returned == get_real_quantities(sqrt_price, part, *ticks, round_up=False)
    assert returned == tuple(-amount for amount in expected_amounts(sqrt_price, -part, *ticks))
    # A pool whose every tick holds liquidity would cost more gas to cross than a block holds.
    pool.decrease(token_id, minted, send=True)

"""A Uniswap V3 pool in plain integers, rounding as the contract does to the last unit.

It shares no code with the library, so tests can hold one against the other. Prices are Q64.96
square roots. Amounts are seen from the pool: positive when it receives them.
"""

import math
from bisect import bisect_right, insort
from collections.abc import Hashable, Iterator
from dataclasses import dataclass, field
from decimal import Decimal, localcontext
from functools import cache
from typing import NamedTuple

Q96 = 1 << 96
Q128 = 1 << 128
MAX_TICK = 887_272
FEE_UNIT = 1_000_000
WORD_BITS = 256
TICK_SPACINGS = {100: 1, 500: 10, 3000: 60, 10_000: 200}

Amounts = tuple[int, int]


def _ceil_div(numerator: int, denominator: int) -> int:
    return -(-numerator // denominator)


def _tick_factors() -> list[int]:
    """For each bit of a tick, the square root of 1.0001 to the power of minus that bit, in Q128."""
    with localcontext() as context:
        context.prec = 100
        root = Decimal("1.0001").sqrt()
        return [round(Q128 / root ** (1 << bit)) for bit in range(MAX_TICK.bit_length())]


_TICK_FACTORS = _tick_factors()


@cache
def sqrt_price_at(tick: int) -> int:
    ratio = Q128
    for bit, factor in enumerate(_TICK_FACTORS):
        if abs(tick) >> bit & 1:
            ratio = ratio * factor >> 128
    if tick > 0:
        ratio = (2**256 - 1) // ratio
    return _ceil_div(ratio, Q128 // Q96)


def tick_at(sqrt_price: int) -> int:
    """The highest tick whose price is not above the given one."""
    nearest = round(2 * math.log(sqrt_price / Q96) / math.log1p(0.0001))
    return nearest if sqrt_price_at(nearest) <= sqrt_price else nearest - 1


def amount_between(token: int, a: int, b: int, liquidity: int, round_up: bool) -> int:
    """How much of token 0 or 1 moves `liquidity` between two prices."""
    numerator = liquidity * abs(a - b)
    numerator, denominator = (numerator * Q96, a * b) if token == 0 else (numerator, Q96)
    return _ceil_div(numerator, denominator) if round_up else numerator // denominator


def _price_after(token: int, amount: int, price: int, liquidity: int) -> int:
    """The price once the pool's holding of a token has changed by `amount`."""
    scaled = liquidity * Q96
    if token == 1:
        return price + amount * Q96 // liquidity
    if scaled + amount * price < 2**256:
        return _ceil_div(scaled * price, scaled + amount * price)
    return _ceil_div(scaled, scaled // price + amount)  # Coarser, where 256 bits would overflow.


class Swap(NamedTuple):
    """A swap's amounts and the pool after it."""

    amount0: int
    amount1: int
    sqrt_price: int
    liquidity: int
    tick: int


class _Step(NamedTuple):
    """A stretch of a swap over which the liquidity is constant."""

    fee_growth: int
    crossed: "_Tick | None"
    total: Swap  # Of this step and those before it.


@dataclass
class _Tick:
    growth_outside: list[int]  # Fees per unit of liquidity on the side away from the price.
    gross: int = 0
    net: int = 0


@dataclass
class Position:
    liquidity: int = 0
    growth_seen: Amounts = (0, 0)
    earned: list[int] = field(default_factory=lambda: [0, 0])  # Fees up to the last change.
    owed: list[int] = field(default_factory=lambda: [0, 0])  # Uncollected fees and withdrawals.


class PoolModel:
    """A pool without a protocol fee. `fee` is in millionths; an owner is any hashable value."""

    def __init__(self, fee: int, sqrt_price: int) -> None:
        self.fee = fee
        self.spacing = TICK_SPACINGS[fee]
        self.sqrt_price = sqrt_price
        self.tick = tick_at(sqrt_price)
        self.liquidity = 0
        self.positions: dict[tuple[Hashable, int, int], Position] = {}
        self._growth = [0, 0]
        self._ticks: dict[int, _Tick] = {}
        self._tick_order: list[int] = []

    def amounts(self, lower: int, upper: int, liquidity: int, round_up: bool = False) -> Amounts:
        """What `liquidity` in a range holds at the present price."""
        low, high = sqrt_price_at(lower), sqrt_price_at(upper)
        price = min(max(self.sqrt_price, low), high)
        return (
            amount_between(0, price, high, liquidity, round_up),
            amount_between(1, low, price, liquidity, round_up),
        )

    def mint(self, owner: Hashable, lower: int, upper: int, liquidity: int) -> Amounts:
        """Adds liquidity and returns its cost."""
        if (
            not -MAX_TICK <= lower < upper <= MAX_TICK
            or lower % self.spacing
            or upper % self.spacing
        ):
            raise ValueError(f"{lower} to {upper} is not a range of this pool")
        if liquidity <= 0:
            raise ValueError("Nothing to mint")
        for tick in (lower, upper):
            if tick not in self._ticks:
                self._ticks[tick] = _Tick(self._growth.copy() if tick <= self.tick else [0, 0])
                insort(self._tick_order, tick)
        position = self.positions.setdefault((owner, lower, upper), Position())
        self._change(position, lower, upper, liquidity)
        return self.amounts(lower, upper, liquidity, round_up=True)

    def burn(self, owner: Hashable, lower: int, upper: int, liquidity: int) -> Amounts:
        """Removes liquidity and returns what it held, which is then owed along with the fees."""
        position = self.positions[owner, lower, upper]
        if position.liquidity == 0 or not 0 <= liquidity <= position.liquidity:
            raise ValueError(f"Cannot burn {liquidity} of {position.liquidity}")
        self._change(position, lower, upper, -liquidity)
        for tick in (lower, upper):
            if self._ticks[tick].gross == 0:
                del self._ticks[tick]
                self._tick_order.remove(tick)
        amounts = self.amounts(lower, upper, liquidity)
        for token in (0, 1):
            position.owed[token] += amounts[token]
        return amounts

    def collect(self, owner: Hashable, lower: int, upper: int) -> Amounts:
        """Pays out all that is owed. Fees are owed only once a mint or a burn has counted them."""
        position = self.positions[owner, lower, upper]
        (amount0, amount1), position.owed = position.owed, [0, 0]
        return amount0, amount1

    def fees_earned(self, owner: Hashable, lower: int, upper: int) -> Amounts:
        """All the fees of a position so far, collected or not."""
        position = self.positions[owner, lower, upper]
        new = self._new_fees(position, lower, upper)
        return position.earned[0] + new[0], position.earned[1] + new[1]

    def quote(self, zero_for_one: bool, amount: int, limit: int | None = None) -> Swap:
        """What `swap` would do."""
        result = Swap(0, 0, self.sqrt_price, self.liquidity, self.tick)
        for step in self._steps(zero_for_one, amount, limit):
            result = step.total
        return result

    def swap(self, zero_for_one: bool, amount: int, limit: int | None = None) -> Swap:
        """Swaps an exact input, or an exact output if `amount` is negative, up to price `limit`."""
        result = Swap(0, 0, self.sqrt_price, self.liquidity, self.tick)
        for step in self._steps(zero_for_one, amount, limit):
            result = step.total
            self._growth[0 if zero_for_one else 1] += step.fee_growth
            if step.crossed:
                for token in (0, 1):
                    outside = step.crossed.growth_outside
                    outside[token] = self._growth[token] - outside[token]
        _, _, self.sqrt_price, self.liquidity, self.tick = result
        return result

    def _steps(self, down: bool, amount: int, limit: int | None) -> Iterator[_Step]:
        price, liquidity, tick = self.sqrt_price, self.liquidity, self.tick
        if limit is None:
            limit = sqrt_price_at(-MAX_TICK) + 1 if down else sqrt_price_at(MAX_TICK) - 1
        paid = received = 0
        remaining = amount
        while remaining and (price > limit if down else price < limit):
            stop = self._next_stop(tick, down)
            stop_price = sqrt_price_at(stop)
            target = max(stop_price, limit) if down else min(stop_price, limit)
            start = price
            price, amount_in, amount_out, fee = self._move(
                down, start, target, liquidity, remaining
            )
            paid += amount_in + fee
            received += amount_out
            remaining = amount - paid if amount > 0 else amount + received
            fee_growth = fee * Q128 // liquidity if liquidity else 0

            crossed = None
            if price == stop_price:
                tick = stop - 1 if down else stop
                if crossed := self._ticks.get(stop):
                    liquidity += -crossed.net if down else crossed.net
            elif price != start:
                tick = tick_at(price)
            amounts = (paid, -received) if down else (-received, paid)
            yield _Step(fee_growth, crossed, Swap(*amounts, price, liquidity, tick))

    def _next_stop(self, tick: int, down: bool) -> int:
        """The next tick in use, or the end of the bitmap word: each stop rounds, so both count."""
        order = self._tick_order
        above = bisect_right(order, tick)
        if down:
            word_start = tick // self.spacing // WORD_BITS * WORD_BITS * self.spacing
            return max(word_start, order[above - 1] if above else -MAX_TICK)
        word_end = ((tick // self.spacing + 1) | (WORD_BITS - 1)) * self.spacing
        return min(word_end, order[above] if above < len(order) else MAX_TICK)

    def _move(
        self, down: bool, price: int, target: int, liquidity: int, remaining: int
    ) -> tuple[int, int, int, int]:
        """Goes towards `target` as far as `remaining` reaches: new price, input, output, fee."""
        token_in, token_out = (0, 1) if down else (1, 0)
        end = target
        if remaining > 0:
            usable = remaining * (FEE_UNIT - self.fee) // FEE_UNIT
            if usable < amount_between(token_in, price, target, liquidity, round_up=True):
                end = _price_after(token_in, usable, price, liquidity)
        elif -remaining < amount_between(token_out, price, target, liquidity, round_up=False):
            end = _price_after(token_out, remaining, price, liquidity)

        amount_in = amount_between(token_in, price, end, liquidity, round_up=True)
        amount_out = amount_between(token_out, price, end, liquidity, round_up=False)
        if remaining < 0:
            amount_out = min(amount_out, -remaining)
        if remaining > 0 and end != target:
            fee = remaining - amount_in  # The pool keeps whatever is too little to move the price.
        else:
            fee = _ceil_div(amount_in * self.fee, FEE_UNIT - self.fee)
        return end, amount_in, amount_out, fee

    def _change(self, position: Position, lower: int, upper: int, liquidity: int) -> None:
        for token, fees in enumerate(self._new_fees(position, lower, upper)):
            position.earned[token] += fees
            position.owed[token] += fees
        position.growth_seen = self._growth_inside(lower, upper)
        position.liquidity += liquidity
        for tick, net in ((lower, liquidity), (upper, -liquidity)):
            self._ticks[tick].gross += liquidity
            self._ticks[tick].net += net
        if lower <= self.tick < upper:
            self.liquidity += liquidity

    def _new_fees(self, position: Position, lower: int, upper: int) -> Amounts:
        if position.liquidity == 0:
            return 0, 0
        now, seen = self._growth_inside(lower, upper), position.growth_seen
        return (
            (now[0] - seen[0]) * position.liquidity // Q128,
            (now[1] - seen[1]) * position.liquidity // Q128,
        )

    def _growth_inside(self, lower: int, upper: int) -> Amounts:
        def below(tick: int, token: int) -> int:
            outside = self._ticks[tick].growth_outside[token]
            return outside if tick <= self.tick else self._growth[token] - outside

        return below(upper, 0) - below(lower, 0), below(upper, 1) - below(lower, 1)

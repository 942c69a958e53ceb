"""A seeded, made-up market for one pool: every event is one that the real contract would emit.

A fair price follows a random walk. Arbitrageurs keep the pool within its fee of that price, other
traders buy and sell at random, and liquidity providers come and go.
"""

import math
import random
from typing import Any

from sandbox.artefacts import ETHEREUM, address_of
from sandbox.history import BLOCK_SECONDS, BLOCKS_AFTER_LAST_EVENT, History, PoolEvent
from sandbox.pool_model import FEE_UNIT, MAX_TICK, Q96, PoolModel

START_BLOCK = 17_500_000
START_TIME = 1_686_960_000  # 17 June 2023, 00:00 UTC.
BLOCKS_PER_DAY = 24 * 60 * 60 // BLOCK_SECONDS

# Rough figures for 2023.
DOLLAR_PRICES = {"DAI": 1, "USDC": 1, "USDT": 1, "WETH": 2_000, "wstETH": 2_260, "WBTC": 30_000}
DOLLAR_PRICES |= {"AAVE": 65, "LDO": 2, "LINK": 7, "MKR": 900, "UNI": 5}
PEGS = ({"DAI", "USDC", "USDT"}, {"WETH", "wstETH"})
DAILY_VOLATILITY = 0.025
PEGGED_DAILY_VOLATILITY = 0.0005
DOLLARS_LOCKED = {100: 30e6, 500: 150e6, 3000: 80e6, 10_000: 5e6}  # By fee.
TYPICAL_GAS = {"Initialize": 5e6, "Mint": 450e3, "Burn": 250e3, "Collect": 250e3, "Swap": 180e3}
TYPICAL_GAS_PRICE = 25e9

EXACT_OUTPUT_SHARE = 1 / 8
MANAGER_SHARE = 0.85  # Of positions; the others are held directly by a few contracts.
FULL_RANGE_EVERY = 25
MINTS_PER_SET_UP_BLOCK = 10
SLIPPAGE_LIMIT = 0.005


class SyntheticHistory(History):
    """The initial positions are all there before `start_block`; trading fills the blocks after."""

    def __init__(self, events: list[PoolEvent], start_block: int, end_block: int) -> None:
        super().__init__(events)
        self.start_block = start_block
        self.end_block = end_block
        self.head = end_block + BLOCKS_AFTER_LAST_EVENT


def generate(
    pool_name: str,
    blocks: int,
    *,
    seed: int = 0,
    ranges: int = 200,
    swaps_per_block: float = 0.8,
    position_changes_per_block: float = 0.04,
    volatility: float | None = None,
    price: float | None = None,
    start_block: int = START_BLOCK,
    start_time: int = START_TIME,
) -> SyntheticHistory:
    """`blocks` blocks in the life of an Ethereum pool that starts with `ranges` distinct ranges.

    `volatility` is daily, and `price` is the first price of token0 in token1; both default to
    what is usual for the pair. `start_time` is the Unix time of `start_block`.
    """
    market = _Market(pool_name, seed, volatility, price, start_time - start_block * BLOCK_SECONDS)
    market.open(ranges, before_block=start_block)
    for block in range(start_block + 1, start_block + blocks + 1):
        market.run_block(block, swaps_per_block, position_changes_per_block)
    return SyntheticHistory(market.events, start_block, start_block + blocks)


class _Market:
    def __init__(
        self, name: str, seed: int, volatility: float | None, price: float | None, genesis: int
    ) -> None:
        entry = ETHEREUM["UniswapV3"][name]
        symbol0, symbol1 = entry["tokens"]
        unit0, unit1 = (10 ** ETHEREUM["Tokens"][s]["decimals"] for s in (symbol0, symbol1))
        if price is None:
            price = DOLLAR_PRICES[symbol0] / DOLLAR_PRICES[symbol1]
        if volatility is None:
            pegged = any({symbol0, symbol1} <= peg for peg in PEGS)
            volatility = PEGGED_DAILY_VOLATILITY if pegged else DAILY_VOLATILITY

        self.events: list[PoolEvent] = []
        self._name = name
        self._address = entry["address"].lower()
        self._random = random.Random(f"{name} {seed}")
        self._volatility = volatility
        # Prices are raw units of token1 for one of token0, and values are raw units of token1.
        self._fair_price = price * unit1 / unit0
        self._value_locked = DOLLARS_LOCKED[entry["fee"]] / DOLLAR_PRICES[symbol1] * unit1
        self._position_value = 0.0
        self._pool = PoolModel(entry["fee"], _sqrt_price(self._fair_price))
        self._manager = address_of("UniswapV3", "NonfungiblePositionManager").lower()
        self._other_owners = [f"0x{self._random.getrandbits(160):040x}" for _ in range(3)]
        self._positions: list[tuple[str, int, int]] = []
        self._genesis = genesis
        self._block = self._log_index = 0

    def open(self, ranges: int, before_block: int) -> None:
        """Initialises the pool and mints its first positions."""
        first_block = max(before_block - 1 - ranges // MINTS_PER_SET_UP_BLOCK, 0)
        self._block = first_block
        self._emit("Initialize", sqrtPriceX96=self._pool.sqrt_price, tick=self._pool.tick)
        self._position_value = self._value_locked / max(ranges, 1)

        taken: set[tuple[int, int]] = set()
        edge = MAX_TICK - MAX_TICK % self._pool.spacing
        for index in range(ranges):
            if index % MINTS_PER_SET_UP_BLOCK == 0:
                block = first_block + index // MINTS_PER_SET_UP_BLOCK
                self._enter(max(min(block, before_block - 1), 0))
            if index % FULL_RANGE_EVERY == 0:
                # There is only one full range: the others stop just short of it.
                reach = edge - index // FULL_RANGE_EVERY * self._pool.spacing
                ticks = (-reach, reach)
            else:
                stretch = 1.0
                while (ticks := self._draw_range(stretch)) in taken:
                    stretch *= 1.5
            taken.add(ticks)
            self._mint(*ticks)
        del self._positions[:1]  # The full range is never withdrawn, so trading never dries up.

    def run_block(self, block: int, swaps: float, position_changes: float) -> None:
        self._enter(block)
        step = self._volatility / math.sqrt(BLOCKS_PER_DAY)
        self._fair_price *= math.exp(self._random.gauss(0, step))
        # Both kinds arrive as one Poisson process, so they fall in any order within the block.
        rate = swaps + position_changes
        elapsed = 0.0
        while rate and (elapsed := elapsed + self._random.expovariate(rate)) < 1:
            if self._random.random() < swaps / rate:
                self._trade()
            else:
                self._change_position()

    def _trade(self) -> None:
        price = (self._pool.sqrt_price / Q96) ** 2
        fee = self._pool.fee / FEE_UNIT
        if abs(math.log(self._fair_price / price)) > fee:
            down = self._fair_price < price
            target = self._fair_price * math.exp(fee if down else -fee)
            value = self._value_locked
        else:
            down = self._random.random() < 0.5
            slippage = min(SLIPPAGE_LIMIT, self._volatility)
            target = price * math.exp(-slippage if down else slippage)
            value = self._value_locked * 1e-5 * self._random.lognormvariate(0, 2)

        # The limit only sizes the trade. Like a router's swap, the trade itself has none.
        quote = self._pool.quote(down, int(value / price if down else value), _sqrt_price(target))
        paid, received = quote[:2] if down else quote[1::-1]
        if received == 0:
            return
        exact_output = self._random.random() < EXACT_OUTPUT_SHARE
        swap = self._pool.swap(down, received if exact_output else paid)
        self._emit(
            "Swap",
            amount0=swap.amount0,
            amount1=swap.amount1,
            sqrtPriceX96=swap.sqrt_price,
            liquidity=swap.liquidity,
            tick=swap.tick,
        )

    def _change_position(self) -> None:
        change = self._random.choices(
            ("open", "add", "collect", "reduce", "close"), weights=(3, 1, 2, 1, 3)
        )[0]
        if change == "open" or not self._positions:
            self._mint(*self._draw_range())
            return
        owner, lower, upper = key = self._random.choice(self._positions)
        if change == "add":
            self._mint(lower, upper, owner)
            return

        held = self._pool.positions[key].liquidity
        # Collecting fees starts with a burn of nothing, which brings them up to date.
        amount = {"collect": 0, "reduce": self._random.randrange(held), "close": held}[change]
        self._emit_change("Burn", key, self._pool.burn(*key, amount), amount=amount)
        self._emit_change("Collect", key, self._pool.collect(*key))
        if amount == held:
            self._positions.remove(key)

    def _draw_range(self, stretch: float = 1.0) -> tuple[int, int]:
        """A range that reaches one to twenty days' moves either way, mostly around the price."""
        spacing = self._pool.spacing
        daily_ticks = max(self._volatility / math.log(1.0001), spacing)
        reach = min(daily_ticks * 20 ** self._random.random() * stretch, 100_000)
        centre = self._pool.tick + self._random.uniform(-1.2, 1.2) * reach
        lower, upper = math.floor((centre - reach) / spacing), math.ceil((centre + reach) / spacing)
        return lower * spacing, upper * spacing

    def _mint(self, lower: int, upper: int, owner: str | None = None) -> None:
        if owner is None:
            direct = self._random.random() > MANAGER_SHARE
            owner = self._random.choice(self._other_owners) if direct else self._manager
        value = self._position_value * self._random.lognormvariate(-0.5, 1)  # The mean is 1.
        unit0, unit1 = self._pool.amounts(lower, upper, Q96)
        liquidity = math.ceil(value * Q96 / (unit0 * self._fair_price + unit1))

        key = (owner, lower, upper)
        self._emit_change("Mint", key, self._pool.mint(*key, liquidity), amount=liquidity)
        if self._pool.positions[key].liquidity == liquidity:
            self._positions.append(key)

    def _enter(self, block: int) -> None:
        if block != self._block:
            self._block, self._log_index = block, 0

    def _emit_change(
        self, name: str, key: tuple[str, int, int], amounts: tuple[int, int], **args: int
    ) -> None:
        position = dict(zip(("owner", "tickLower", "tickUpper"), key, strict=True))
        self._emit(name, **position, **args, amount0=amounts[0], amount1=amounts[1])

    def _emit(self, name: str, **args: Any) -> None:
        self._log_index += self._random.randint(1, 60)
        event = PoolEvent(
            pool=self._name,
            contract=self._address,
            block=self._block,
            log_index=self._log_index,
            timestamp=self._genesis + self._block * BLOCK_SECONDS,
            name=name,
            args=args,
            gas=int(TYPICAL_GAS[name] * self._random.uniform(0.8, 1.6)),
            gas_price=int(TYPICAL_GAS_PRICE * self._random.lognormvariate(0, 0.3)),
        )
        self.events.append(event)


def _sqrt_price(price: float) -> int:
    return int(math.sqrt(price) * Q96)

"""Hand-written histories, and shorthands for acting in them."""

from collections.abc import Callable, Sequence
from decimal import Decimal

from sandbox.artefacts import ETHEREUM, address_of
from sandbox.history import History, PoolEvent
from sandbox.pool_model import PoolModel, sqrt_price_at
from vorn.actions import BaseAction
from vorn.actions.uniswapV3 import UniV3Collect, UniV3Quote, UniV3Trade
from vorn.agents import BaseAgent
from vorn.environments.uniswapV3 import UniV3Env

POOL = "USDC/WETH-0.05"
TICK = 200_315  # About 2,000 USDC for one WETH.
AROUND = (200_000, 200_600)
MANAGER = address_of("UniswapV3", "NonfungiblePositionManager").lower()
VAULT = "0x" + "ab" * 20
START_BLOCK = 15_000_000
ALL = (Decimal(10**15), Decimal(10**15))


class Scene:
    """A pool's history. What happens before `begin` is the past; each later event has a block."""

    def __init__(self, pool: str = POOL, tick: int = TICK) -> None:
        self.pool = pool
        self.entry = ETHEREUM["UniswapV3"][pool]
        self.model = PoolModel(self.entry["fee"], sqrt_price_at(tick) + 12345)
        self.events: list[PoolEvent] = []
        self.block = START_BLOCK
        self._begun = False
        self._emit("Initialize", sqrtPriceX96=self.model.sqrt_price, tick=tick)

    def begin(self) -> "Scene":
        self._begun = True
        return self

    def mint(self, ticks: tuple[int, int], liquidity: int, owner: str = MANAGER) -> "Scene":
        return self._change("Mint", self.model.mint, ticks, liquidity, owner)

    def burn(self, ticks: tuple[int, int], liquidity: int, owner: str = MANAGER) -> "Scene":
        return self._change("Burn", self.model.burn, ticks, liquidity, owner)

    def swap(self, zero_for_one: bool, amount: int, limit: int | None = None) -> "Scene":
        swap = self.model.swap(zero_for_one, amount, limit)
        state = {"sqrtPriceX96": swap.sqrt_price, "liquidity": swap.liquidity, "tick": swap.tick}
        return self._emit("Swap", amount0=swap.amount0, amount1=swap.amount1, **state)

    def swap_to(self, sqrt_price: int) -> "Scene":
        return self.swap(sqrt_price < self.model.sqrt_price, 2**200, sqrt_price)

    @property
    def history(self) -> History:
        return History(self.events)

    def _change(
        self,
        name: str,
        apply: Callable[..., tuple[int, int]],
        ticks: tuple[int, int],
        liquidity: int,
        owner: str,
    ) -> "Scene":
        amount0, amount1 = apply(owner, *ticks, liquidity)
        position = {"owner": owner, "tickLower": ticks[0], "tickUpper": ticks[1]}
        return self._emit(name, amount=liquidity, amount0=amount0, amount1=amount1, **position)

    def _emit(self, name: str, **args: int | str) -> "Scene":
        self.block += self._begun
        time = 1_650_000_000 + 12 * (self.block - START_BLOCK)
        address = self.entry["address"].lower()
        # The recorded gas would not suffice here: a replay must not take it for a limit.
        event = PoolEvent(self.pool, address, self.block, len(self.events), time, name, args, 1, 7)
        self.events.append(event)
        return self


def trade(agent: BaseAgent, usdc: int | str, weth: int | str, **options: object) -> UniV3Trade:
    return UniV3Trade(agent, POOL, (Decimal(usdc), Decimal(weth)), **options)


def quote(
    agent: BaseAgent,
    usdc: int | str | Decimal,
    weth: int | str | Decimal,
    ticks: Sequence[int] = AROUND,
    **options: object,
) -> UniV3Quote:
    return UniV3Quote(agent, POOL, (Decimal(usdc), Decimal(weth)), ticks, **options)


def collect(agent: BaseAgent, ticks: Sequence[int] = AROUND, pool: str = POOL) -> UniV3Collect:
    return UniV3Collect(agent, pool, ALL, ticks)


def positions(env: UniV3Env, agent: BaseAgent) -> list[dict]:
    return [env.obs.nft_positions(each) for each in agent.erc721_portfolio().get("UNI-V3-POS", [])]


def replay(env: UniV3Env, actions: dict[int, list[BaseAction]] | None = None) -> None:
    """Runs the whole date range. In a block, the given actions come before the market's."""
    for block in env.iter_block():
        own = (actions or {}).get(block, [])
        env.step(own + env.market_actions(own))

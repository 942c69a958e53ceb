"""How closely a local replay follows recorded mainnet history, from many start blocks.

Reads the events at `RECORDED_POOL_EVENTS`. Every pool is replayed alone, and all of them together,
from every `STRIDE`-th block with an event after their creation, to the end of the history.
"""

import os
from collections.abc import Iterator
from dataclasses import dataclass, field
from fractions import Fraction

from bench.figures import row
from bench.scenes import _use
from sandbox.history import History, read_csv
from sandbox.history_node import HistoryNode
from sandbox.warehouse import Warehouse
from vorn.environments.uniswapV3 import UniV3Env

STRIDE = 10
TARGETS = {"price after reset": 0.0, "liquidity after reset": 1e-8, "price after a block": 1e-9}


@dataclass
class Worst:
    """The largest relative deviation of each kind, and where it was met."""

    found: dict[str, tuple[float, str]] = field(default_factory=dict)

    def note(self, kind: str, measured: int, recorded: int, where: str) -> None:
        deviation = float(abs(Fraction(measured, recorded) - 1)) if recorded else float(measured)
        if deviation >= self.found.get(kind, (-1.0, ""))[0]:
            self.found[kind] = (deviation, where)


def follow(env: UniV3Env, history: History, pools: list[str], start: int, worst: Worst) -> None:
    env.reset()
    for pool in pools:
        recorded = history.state(pool, start)
        where = f"{pool} from {start}"
        sqrt_price = env.obs.slot0(pool)[0]
        worst.note("price after reset", sqrt_price**2, recorded.sqrt_price**2, where)
        worst.note("liquidity after reset", env.obs.liquidity(pool), recorded.liquidity, where)
    for block in env.iter_block():
        env.step(env.market_actions([]))
        for pool in pools:
            recorded = history.state(pool, block)
            if recorded.liquidity:
                sqrt_price = env.obs.slot0(pool)[0]
                where = f"{pool} in {block}, from {start}"
                worst.note("price after a block", sqrt_price**2, recorded.sqrt_price**2, where)


def fidelity() -> Iterator[str]:
    path = os.environ.get("RECORDED_POOL_EVENTS")
    if not path:
        yield row("recorded history (RECORDED_POOL_EVENTS unset)", "skipped", "", "", "")
        return
    recorded = read_csv(path)
    pools = list(recorded.pools)
    worst = Worst()
    replays = 0
    with Warehouse() as warehouse:
        for chosen in [*([pool] for pool in pools), pools]:
            history = History(event for event in recorded.events if event.pool in chosen)
            warehouse.store_events(history.events)
            born = max(next(e.block for e in history.events if e.pool == p) for p in chosen)
            starts = sorted({event.block for event in history.events if event.block > born})
            with HistoryNode(history) as node:
                _use(warehouse, node.url)
                for start in starts[::STRIDE]:
                    dates = history.date_range(start, history.events[-1].block)
                    env = UniV3Env([], dates, chosen, backend_type="local")
                    try:
                        follow(env, history, chosen, start, worst)
                    finally:
                        env.disconnect()
                    replays += 1

    yield row(f"recorded history: {replays} replays", "worst", "", "", "target")
    for kind, target in TARGETS.items():
        deviation, where = worst.found[kind]
        met = deviation <= target
        yield row(f"  {kind}", f"{deviation:.2g}", "", "", f"<= {target:g}", met)
        yield f"    at {where}" if deviation else "    none from any start block"

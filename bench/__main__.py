"""Prints the table. Arguments name the parts of it to measure; without any, all are."""

import gc
import sys
from collections.abc import Callable, Iterator
from decimal import Decimal
from itertools import islice
from statistics import mean

import psutil

from bench import baseline, scenes
from bench.bare import bare_script, record
from bench.fidelity import fidelity
from bench.figures import Figure, best_of, row, seconds
from bench.scenes import POOL
from sandbox.synthetic import generate
from vorn.actions.aaveV3 import AAVEv3Borrow, AAVEv3Supply
from vorn.environments.orvane import BaseEnvironment

BLOCKS = 1_000
LONG_RUN_BLOCKS = 100_000
MOST_GROWTH_MB = 50


def replay(env: BaseEnvironment, blocks: Iterator[int] | None = None) -> None:
    for _ in blocks or env.iter_block():
        env.step(env.market_actions([]))


def timed_episode(env: BaseEnvironment, episode: Callable[[], object]) -> Callable[[], float]:
    def trial() -> float:
        env.reset()
        return seconds(episode)

    return trial


def swaps() -> Iterator[Figure]:
    history = generate(POOL, BLOCKS, ranges=50, position_changes_per_block=0)
    count = sum(event.name == "Swap" for event in history.events)
    with scenes.uniswap(history) as env:
        first_reset = seconds(env.reset)

        def read() -> None:
            for _ in range(BLOCKS):
                env.obs.slot0(POOL)

        def idle() -> None:
            for _ in range(BLOCKS):
                env.step([])

        def later_reset() -> float:
            replay(env)
            return seconds(env.reset)

        messages = record(env, lambda: replay(env))
        bare_swaps, bare_reads = bare_script(env, messages), bare_script(env, record(env, read))

        def bare_transaction() -> float:
            times = zip(messages, bare_swaps.run(), strict=True)
            return mean(time for message, time in times if message.is_transaction)

        swap, bare_swap, slot0, bare_slot0, step, transaction = best_of(
            timed_episode(env, lambda: replay(env)),
            lambda: sum(bare_swaps.run()),
            timed_episode(env, read),
            lambda: sum(bare_reads.run()),
            timed_episode(env, idle),
            bare_transaction,
        )
        (reset,) = best_of(later_reset)
    web3_swap, web3_slot0 = baseline.swap_and_read_seconds(history, messages)

    yield Figure("replayed swap / its messages, bare", swap / count, bare_swap / count, 1.5)
    yield Figure("web3 and anvil / replayed swap", web3_swap, swap / count, 50, at_least=True)
    yield Figure("slot0 / its call, bare", slot0 / BLOCKS, bare_slot0 / BLOCKS, 5)
    yield Figure("web3 and anvil / slot0", web3_slot0, slot0 / BLOCKS, 50, at_least=True)
    yield Figure("step with no actions / one bare swap", step / BLOCKS, transaction, 0.25)
    yield Figure(f"reset after {BLOCKS:,} blocks / first reset", reset, first_reset, 0.05)


def borrows() -> Iterator[Figure]:
    with scenes.aave(BLOCKS) as env:
        agent = env.agents[1]

        def episode() -> None:
            env.step([AAVEv3Supply(agent, "WETH", Decimal(1_000))])
            for _ in env.iter_block():
                env.step([AAVEv3Borrow(agent, "USDC", Decimal(100))])

        bare = bare_script(env, record(env, episode))
        ours, limit = best_of(timed_episode(env, episode), lambda: sum(bare.run()))
    yield Figure(
        "step with an Aave borrow / its messages, bare", ours / BLOCKS, limit / BLOCKS, 1.5
    )


def positions() -> Iterator[Figure]:
    with scenes.uniswap(generate(POOL, BLOCKS, ranges=5_000)) as large:
        large.reset()
        with scenes.uniswap(generate(POOL, BLOCKS, ranges=50)) as small:
            many, few = best_of(
                timed_episode(large, lambda: replay(large)),
                timed_episode(small, lambda: replay(small)),
            )
    yield Figure("step with 5,000 positions / with 50", many / BLOCKS, few / BLOCKS, 1.2)


def long_run() -> Iterator[Figure | str]:
    stretch = LONG_RUN_BLOCKS // 10
    process = psutil.Process()
    with scenes.uniswap(generate(POOL, LONG_RUN_BLOCKS)) as env:
        env.reset()
        gc.collect()
        memory = process.memory_info().rss
        runs = []
        for _ in range(3):
            env.reset()
            blocks = env.iter_block()
            run = [seconds(lambda b=blocks: replay(env, islice(b, stretch))) for _ in range(10)]
            runs.append(run)
        growth = (process.memory_info().rss - memory) / 1e6

    first, last = (min(run[i] for run in runs) / stretch for i in (0, -1))
    yield Figure(f"last tenth of {LONG_RUN_BLOCKS:,} blocks / first", last, first, 1.1)
    target = f"< {MOST_GROWTH_MB} MB"
    yield row(
        "memory growth over them", f"{growth:.1f} MB", "", "", target, growth < MOST_GROWTH_MB
    )


if __name__ == "__main__":
    print(row("", "measured", "reference", "ratio", "target"))
    for measure in (swaps, borrows, positions, long_run, fidelity):
        if measure.__name__ in sys.argv[1:] or not sys.argv[1:]:
            print(*measure(), sep="\n")

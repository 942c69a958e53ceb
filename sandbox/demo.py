"""Runs a script against the sandbox's services, which it starts first and stops on every exit.

    python -m sandbox.demo NAME [BLOCKS]

runs examples/NAME.py with the settings that lead it to the services. Each market has a stage
below that starts what it serves; each example trades in one market, and so does a script of
one's own (`python -m sandbox.trial`).
"""

import os
import subprocess
import sys
from collections.abc import Callable, Iterator, Mapping
from contextlib import ExitStack, contextmanager
from pathlib import Path

from sandbox.aave_demo import BLOCKS as AAVE_BLOCKS
from sandbox.aave_demo import aave_market
from sandbox.artefacts import ETHEREUM
from sandbox.history_node import HistoryNode
from sandbox.market import Market
from sandbox.stopping import Stopped, run_until_stopped
from sandbox.synthetic import BLOCKS_PER_DAY, generate
from sandbox.warehouse import Warehouse

ROOT = Path(__file__).parent.parent
EXAMPLES = ROOT / "examples"
POOL = "USDC/WETH-0.05"
TOKENS = ETHEREUM["UniswapV3"][POOL]["tokens"]
# A script that is stopped, by Ctrl-C or another terminating signal, has this long to end by
# itself before it is killed.
STOP_SECONDS = 10

# A stage starts a market's services on the stack, for so many blocks, and tells what it serves.
Stage = Callable[[ExitStack, int], Market]


def uniswap_market(stack: ExitStack, blocks: int) -> Market:
    """Generated days of the pool, behind a warehouse and a node."""
    history = generate(POOL, blocks, ranges=300, position_changes_per_block=0.05)
    warehouse = stack.enter_context(Warehouse())
    warehouse.store_events(history.events)
    node = stack.enter_context(HistoryNode(history))
    start_block = history.start_block
    start, end = history.date_range(start_block, history.end_block)
    settings = warehouse.environ | {
        "CHAIN": "ethereum",
        "RPC_URL": node.url,
        "BACKTEST_POOL": POOL,
        "BACKTEST_START": start.isoformat(),
        "BACKTEST_END": end.isoformat(),
        "HISTORY_NOTE": (
            f"synthetic: {blocks:,} generated blocks of a made-up market, not recorded history"
        ),
    }
    decimals0, decimals1 = (ETHEREUM["Tokens"][symbol]["decimals"] for symbol in TOKENS)
    # The pool prices its token1 in raw units of token0, a dollar.
    scale = 2**192 * 10 ** (decimals1 - decimals0)
    states = (history.state(POOL, block) for block in range(start_block, history.end_block + 1))
    return Market(settings, TOKENS[1], [scale / state.sqrt_price**2 for state in states])


# Each market's stage, and the number of blocks it serves unless told otherwise.
MARKETS: dict[str, tuple[Stage, int]] = {
    "uniswap": (uniswap_market, BLOCKS_PER_DAY),
    "aave": (aave_market, AAVE_BLOCKS),
}
# What a block of each market takes in memory, about, as measured over thousands of them: the
# generated history, and for Aave the node, which keeps every block's state.
BYTES_PER_BLOCK = {"uniswap": 2_000, "aave": 500_000}
# The market that each example trades in.
TRADES_IN = {"uniswap_backtest": "uniswap", "aave_liquidation": "aave"}


def too_many(market: str, blocks: int) -> str | None:
    """Why the machine cannot hold `blocks` blocks of the market, if it cannot."""
    needed = blocks * BYTES_PER_BLOCK[market]
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    if needed <= memory:
        return None
    return (
        f"{blocks:,} blocks of {market} would take about {needed / 2**30:,.0f} GiB, "
        f"more than the {memory / 2**30:,.0f} GiB of this machine"
    )


@contextmanager
def serve(market: str, blocks: int | None = None) -> Iterator[Market]:
    """The market's services, for `blocks` blocks or its usual number, while the block runs."""
    stage, default_blocks = MARKETS[market]
    blocks = blocks or default_blocks
    if problem := too_many(market, blocks):
        raise ValueError(problem)
    with ExitStack() as stack:
        yield stage(stack, blocks)


def run_script(script: Path, environ: Mapping[str, str], cwd: Path | None = None) -> int:
    """Runs the script in a process of its own, as a user would, and returns its exit code.

    A signal that stops the runner stops the script first, and raises on once it has ended.
    """
    sys.stdout.flush()
    with subprocess.Popen([sys.executable, str(script)], env=environ, cwd=cwd) as process:
        try:
            return process.wait()
        except KeyboardInterrupt:
            # The terminal interrupted the script as well: let it end in its own way.
            _let_end(process)
            raise
        except Stopped as stop:
            # Sent to the runner alone, as a process manager does, or to the group as well.
            process.send_signal(stop.signum)
            _let_end(process)
            raise


def _let_end(process: subprocess.Popen[bytes]) -> None:
    try:
        process.wait(STOP_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(name: str, blocks: int | None = None, **settings: str) -> None:
    """Runs the example against its market; raises if it fails."""
    script = EXAMPLES / f"{name}.py"
    with serve(TRADES_IN[name], blocks) as market:
        quiet = {"LOG_LEVEL": "WARNING", "BACKTEST_CHART": str(ROOT / f"build/{name}.png")}
        print(f"Running examples/{name}.py on generated history, with no outside service.")
        code = run_script(script, market.environ(quiet | os.environ) | settings)
    if code:
        raise subprocess.CalledProcessError(code, [sys.executable, str(script)])


def exit_code(code: int) -> int:
    """A process's exit code as a shell gives it: a signal's number is added to 128."""
    return 128 - code if code < 0 else code


def main() -> int:
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in TRADES_IN:
        sys.exit(f"Usage: python -m sandbox.demo {{{','.join(TRADES_IN)}}} [BLOCKS]")
    try:
        run(sys.argv[1], *map(int, sys.argv[2:]))
    except subprocess.CalledProcessError as failure:
        return exit_code(failure.returncode)
    return 0


if __name__ == "__main__":
    run_until_stopped(main)

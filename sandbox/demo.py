"""Runs a script against the sandbox's services, which it starts first and stops on every exit.

    python -m sandbox demo NAME [BLOCKS]

runs examples/NAME.py with the settings that lead it to the services. Each market has a stage
below that starts what it serves; each example trades in one market, and so does a script of
one's own (`python -m sandbox trial`).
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
from sandbox.memory import too_many
from sandbox.scratch import scratch_folder
from sandbox.stopping import Teardown, exit_code, run_in_group
from sandbox.synthetic import BLOCKS_PER_DAY, generate
from sandbox.warehouse import Warehouse

ROOT = Path(__file__).parent.parent
EXAMPLES = ROOT / "examples"
POOL = "USDC/WETH-0.05"
TOKENS = ETHEREUM["UniswapV3"][POOL]["tokens"]

# A stage starts a market's services on the stack, for so many blocks, and tells what it serves.
Stage = Callable[[ExitStack, int], Market]


def uniswap_market(stack: ExitStack, blocks: int) -> Market:
    """Generated days of the pool, behind a warehouse and a node."""
    history = generate(POOL, blocks, ranges=300, position_changes_per_block=0.05)
    warehouse = stack.enter_context(Warehouse())
    warehouse.store_events(history.events)
    node = stack.enter_context(HistoryNode(history))
    # The generated blocks, after the one that sets the pool up: as many as were asked for.
    first_block = history.start_block + 1
    start, end = history.date_range(first_block, history.end_block)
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
    states = (history.state(POOL, block) for block in range(first_block, history.end_block + 1))
    return Market(settings, TOKENS[1], [scale / state.sqrt_price**2 for state in states])


# Each market's stage, and the number of blocks it serves unless told otherwise.
MARKETS: dict[str, tuple[Stage, int]] = {
    "uniswap": (uniswap_market, BLOCKS_PER_DAY),
    "aave": (aave_market, AAVE_BLOCKS),
}
# The market that each example trades in.
TRADES_IN = {"uniswap_backtest": "uniswap", "aave_liquidation": "aave"}


@contextmanager
def serve(market: str, blocks: int | None = None) -> Iterator[Market]:
    """The market's services, for `blocks` blocks or its usual number, while the block runs."""
    stage, default_blocks = MARKETS[market]
    blocks = blocks or default_blocks
    if problem := too_many(market, blocks):
        raise ValueError(problem)
    with Teardown() as stack:
        stack.enter_context(scratch_folder())
        yield stage(stack, blocks)


def run_script(script: Path, environ: Mapping[str, str], cwd: Path | None = None) -> int:
    """Runs the script in a process group of its own, as a user would, and returns its exit code.

    A signal that stops the runner stops the script's group first, and raises on once it has
    ended; whatever the script started in its group ends with it, and with the runner however it
    ends.
    """
    sys.stdout.flush()
    return run_in_group([sys.executable, str(script)], env=environ, cwd=cwd)


def run(name: str, blocks: int | None = None, **settings: str) -> None:
    """Runs the example against its market; raises if it fails."""
    script = EXAMPLES / f"{name}.py"
    with serve(TRADES_IN[name], blocks) as market:
        quiet = {"LOG_LEVEL": "WARNING", "BACKTEST_CHART": str(ROOT / f"build/{name}.png")}
        print(f"Running examples/{name}.py on generated history, with no outside service.")
        code = run_script(script, market.environ(quiet | os.environ) | settings)
    if code:
        raise subprocess.CalledProcessError(code, [sys.executable, str(script)])


def main() -> int:
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in TRADES_IN:
        sys.exit(f"Usage: python -m sandbox demo {{{','.join(TRADES_IN)}}} [BLOCKS]")
    try:
        run(sys.argv[1], *map(int, sys.argv[2:]))
    except subprocess.CalledProcessError as failure:
        return exit_code(failure.returncode)
    return 0


if __name__ == "__main__":  # a stale way in must not pass by running nothing
    sys.exit("Run it as: python -m sandbox demo")

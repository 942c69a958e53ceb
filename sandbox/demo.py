"""Runs an example against the sandbox's services, which it starts first and stops on every exit.

    python -m sandbox.demo NAME [BLOCKS]

runs examples/NAME.py with the settings that lead it to the services. Each example has a stage
below that starts what it needs; another example is one more entry in `STAGES`.
"""

import os
import subprocess
import sys
from collections.abc import Callable
from contextlib import ExitStack
from pathlib import Path

from sandbox.aave_demo import BLOCKS as AAVE_BLOCKS
from sandbox.aave_demo import aave_liquidation
from sandbox.history_node import HistoryNode
from sandbox.synthetic import BLOCKS_PER_DAY, generate
from sandbox.warehouse import Warehouse

ROOT = Path(__file__).parent.parent
EXAMPLES = ROOT / "examples"

# A stage starts services on the stack and returns the example's settings.
Stage = Callable[[ExitStack, int], dict[str, str]]


def uniswap_backtest(stack: ExitStack, blocks: int) -> dict[str, str]:
    """One generated day of the pool, behind a warehouse and a node."""
    pool = "USDC/WETH-0.05"
    history = generate(pool, blocks, ranges=300, position_changes_per_block=0.05)
    warehouse = stack.enter_context(Warehouse())
    warehouse.store_events(history.events)
    node = stack.enter_context(HistoryNode(history))
    start, end = history.date_range(history.start_block, history.end_block)
    return warehouse.environ | {
        "CHAIN": "ethereum",
        "RPC_URL": node.url,
        "BACKTEST_POOL": pool,
        "BACKTEST_START": start.isoformat(),
        "BACKTEST_END": end.isoformat(),
        "HISTORY_NOTE": (
            f"synthetic: {blocks:,} generated blocks of a made-up market, not recorded history"
        ),
    }


# Each example's stage, and the number of blocks it runs for unless told otherwise.
STAGES: dict[str, tuple[Stage, int]] = {
    "uniswap_backtest": (uniswap_backtest, BLOCKS_PER_DAY),
    "aave_liquidation": (aave_liquidation, AAVE_BLOCKS),
}


def run(name: str, blocks: int | None = None, **settings: str) -> None:
    """Runs the example in a process of its own, as a user would; raises if it fails."""
    stage, default_blocks = STAGES[name]
    with ExitStack() as stack:
        quiet = {"LOG_LEVEL": "WARNING", "BACKTEST_CHART": str(ROOT / f"build/{name}.png")}
        environ = quiet | os.environ | stage(stack, blocks or default_blocks) | settings
        print(f"Running examples/{name}.py on generated history, with no outside service.")
        subprocess.run([sys.executable, str(EXAMPLES / f"{name}.py")], env=environ, check=True)


def main() -> None:
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in STAGES:
        sys.exit(f"Usage: python -m sandbox.demo {{{','.join(STAGES)}}} [BLOCKS]")
    try:
        run(sys.argv[1], *map(int, sys.argv[2:]))
    except subprocess.CalledProcessError as failure:
        sys.exit(failure.returncode)
    except KeyboardInterrupt:
        sys.exit(130)


if __name__ == "__main__":
    main()

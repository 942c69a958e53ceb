"""Runs a script of one's own against a market's stand-ins, as `make try` does.

    python -m sandbox trial [--cwd FOLDER] MARKET SCRIPT [BLOCKS]

The script runs unchanged in a process of its own, in FOLDER (where make was run), with the
settings that a run against real services would have; a relative SCRIPT is taken from there too.
This process ends with the script's exit code, after it has stopped the services; stopped by a
signal, it stops the script and the services, and ends by that signal.
"""

import argparse
import os
import sys
from pathlib import Path

from sandbox.demo import MARKETS, run_script, serve
from sandbox.memory import too_many
from sandbox.stopping import exit_code

USAGE = "Write: make try SCRIPT=path/to/script.py MARKET=uniswap|aave [BLOCKS=N]"


def main() -> int:
    parser = argparse.ArgumentParser(prog="python -m sandbox trial", usage=USAGE)
    parser.add_argument("--cwd", type=Path, default=Path.cwd())
    parser.add_argument("market", choices=MARKETS)
    parser.add_argument("script", type=Path)
    parser.add_argument("blocks", type=int, nargs="?")
    arguments = parser.parse_args()
    folder = arguments.cwd.absolute()
    # Absolute, so that a script named like an option is not taken for one.
    script = folder / arguments.script
    if not script.is_file():
        where = "" if arguments.script.is_absolute() else f" in {folder}"
        sys.exit(f"There is no file {arguments.script}{where}. {USAGE}")
    if arguments.blocks is not None and arguments.blocks < 1:
        sys.exit(f"BLOCKS is a number of blocks, at least 1. {USAGE}")
    if arguments.blocks and (problem := too_many(arguments.market, arguments.blocks)):
        sys.exit(f"BLOCKS is too many: {problem}.")
    with serve(arguments.market, arguments.blocks) as market:
        print(f"Running {script.name} with no outside service, on generated history:")
        print(f"{market.price_path()}.")
        environ = market.environ({"LOG_LEVEL": "WARNING"} | os.environ)
        return exit_code(run_script(script, environ, cwd=folder))


if __name__ == "__main__":  # a stale way in must not pass by running nothing
    sys.exit("Run it as: python -m sandbox trial")

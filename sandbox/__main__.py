"""Runs one of the sandbox's runners, as make does:

    python -m sandbox demo NAME [BLOCKS]
    python -m sandbox trial [--cwd FOLDER] MARKET SCRIPT [BLOCKS]

A runner takes a second to import, and is imported once its handling of signals is in place, so
that a signal ends it in the same way at any moment.
"""

import importlib
import sys

from sandbox.stopping import run_until_stopped

RUNNERS = ("demo", "trial")


def main() -> int:
    if len(sys.argv) < 2 or sys.argv[1] not in RUNNERS:
        sys.exit(f"Usage: python -m sandbox {{{','.join(RUNNERS)}}} ARGUMENT...")
    runner = importlib.import_module(f"sandbox.{sys.argv.pop(1)}")
    return runner.main()


if __name__ == "__main__":
    run_until_stopped(main)

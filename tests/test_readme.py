"""The README's simulation is the example script, and it runs as a user would run it."""

import os
import re
import subprocess
import sys
from decimal import Decimal
from pathlib import Path

from sandbox.history_node import HistoryNode
from sandbox.synthetic import generate

ROOT = Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "examples/quickstart.py"
BLOCKS = 300  # The script's hour, which the generated history starts at.
FEES = re.compile(r"^The provider earned (\S+) USDC and (\S+) WETH in fees\.$", re.M)
WORTH = re.compile(r"^(\w+) was worth ([\d,.]+) USDC at the start and [\d,.]+ at the end\.$", re.M)


def test_the_readme_shows_the_example_script():
    readme = (ROOT / "README.md").read_text()
    assert re.findall(r"^```python\n(.*?)^```$", readme, re.M | re.S) == [SCRIPT.read_text()]


def test_the_example_script_runs_against_the_services(warehouse, cleanup):
    history = generate("USDC/WETH-0.05", BLOCKS)
    warehouse.store_events(history.events)
    node = cleanup.enter_context(HistoryNode(history))
    # A new interpreter, which knows only the settings that a user would give it.
    settings = {"CHAIN": "ethereum", "RPC_URL": node.url, "LOG_LEVEL": "WARNING"}
    run = subprocess.run(
        [sys.executable, SCRIPT],
        env=os.environ | warehouse.environ | settings,
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    assert run.returncode == 0, run.stderr

    (fees,) = FEES.findall(run.stdout)
    assert all(Decimal(fee) > 0 for fee in fees)
    # Each starts with what it was given, at the pool's first price of 2,000 USDC for a WETH.
    assert dict(WORTH.findall(run.stdout)) == {"provider": "40,000.00", "trader": "20,000.00"}
    # Nothing is logged at WARNING: no recorded event had to be skipped, and the script ends
    # cleanly without a word.
    assert run.stderr == ""

"""The type stubs of the extension modules name what the modules hold, with their parameters."""

import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).parent


def test_the_stubs_agree_with_the_modules(tmp_path):
    # Run elsewhere, stubtest imports the installed package and reads the stubs of the tree.
    command = [sys.executable, "-m", "mypy.stubtest", "vorn"]
    command += ["--allowlist", str(HERE / "stubtest_allowlist.txt")]
    environ = os.environ | {"MYPYPATH": str(HERE.parent / "src")}
    run = subprocess.run(command, cwd=tmp_path, env=environ, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr

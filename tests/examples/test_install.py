"""`make install`, which every goal that runs vorn starts with, on the installation under test."""

import shutil
import subprocess
import sys
from pathlib import Path

import vorn

ROOT = Path(__file__).resolve().parents[2]


def installed_files() -> dict[Path, tuple[int, int]]:
    package = Path(vorn.__file__).parent
    files = [*package.rglob("*"), *package.parent.glob("vorn-*.dist-info/*")]
    return {path: (path.stat().st_ino, path.stat().st_mtime_ns) for path in files}


def test_installs_started_together_with_nothing_changed_touch_nothing_installed():
    # The settings of a make that runs these tests, if one does, come through MAKEFLAGS. The tree
    # is the one installed, as `make test` leaves it.
    command = [shutil.which("make") or "make", "--no-print-directory", "-C", str(ROOT)]
    command += [f"VENV={sys.prefix}", "install"]
    before = installed_files()
    runs = [
        subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for _ in range(4)
    ]
    try:
        outputs = [run.communicate(timeout=60)[0] for run in runs]
    finally:
        for run in runs:
            run.kill()
    assert [run.returncode for run in runs] == [0] * 4, outputs
    assert outputs == [""] * 4
    assert installed_files() == before

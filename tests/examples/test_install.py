"""`make install`, which every goal that runs vorn starts with, on the installation under test."""

import contextlib
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import psutil
import pytest

import vorn

ROOT = Path(__file__).resolve().parents[2]
# The settings of a make that runs these tests, if one does, come through MAKEFLAGS. The tree is
# the one installed, as `make test` leaves it. The venv is named as make names it, from the tree:
# make takes a path with a space for two.
VENV = os.path.relpath(sys.prefix, ROOT)
MAKE = [shutil.which("make") or "make", "--no-print-directory", "-C", str(ROOT), f"VENV={VENV}"]


def installed_files() -> dict[Path, tuple[int, int]]:
    package = Path(vorn.__file__).parent
    files = [*package.rglob("*"), *package.parent.glob("vorn-*.dist-info/*")]
    return {path: (path.stat().st_ino, path.stat().st_mtime_ns) for path in files}


def test_installs_started_together_with_nothing_changed_touch_nothing_installed():
    before = installed_files()
    # Each in a session of its own, whose every process ends with the test.
    runs = [
        subprocess.Popen(
            [*MAKE, "install"],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            start_new_session=True,
        )
        for _ in range(4)
    ]
    try:
        outputs = [run.communicate(timeout=60)[0] for run in runs]
    finally:
        for run in runs:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    assert [run.returncode for run in runs] == [0] * 4, outputs
    assert outputs == [""] * 4
    assert installed_files() == before


def up_to_date() -> bool:
    """Whether the install's stamp holds, asked of make without taking the venv's lock."""
    ask = ["--question", "-o", "tools", "--eval", ".SECONDEXPANSION:\nstamp: $$(INSTALLED)"]
    return subprocess.run([*MAKE, *ask, "stamp"], check=False, timeout=60).returncode == 0


# What builds write into the tree, and editors beside the sources: vim's swap file and the file
# with which it tries a folder, emacs's backup, lock (a dangling link) and autosave, and the
# byte code of a folder that has none yet.
@pytest.mark.parametrize(
    "path",
    [
        "contracts/.build.js.swp",
        "src/vorn/4913",
        "src/vorn/__init__.py~",
        "src/vorn/.#__init__.py",
        "src/vorn/#__init__.py#",
        "src/math/__pycache__/ticks.cpython-311.pyc",
        "bench/__pycache__/bench.cpython-311.pyc",
    ],
)
def test_what_builds_and_editors_write_beside_the_sources_leaves_the_install_up_to_date(path):
    assert up_to_date()
    written = ROOT / path
    missing = [folder for folder in written.parents if not folder.exists()]
    try:
        written.parent.mkdir(parents=True, exist_ok=True)
        if written.name.startswith(".#"):
            written.symlink_to("someone@somewhere.123")
        else:
            written.write_text("")
        assert up_to_date()
    finally:
        written.unlink(missing_ok=True)
        for folder in missing:
            folder.rmdir()


def test_a_source_file_added_or_removed_is_installed_again():
    assert up_to_date()
    added = ROOT / "src/vorn/added.py"
    try:
        added.write_text("")
        assert not up_to_date()
    finally:
        added.unlink()
    # A file removed leaves no file newer than the stamp: the stamp's name tells.
    removed = ROOT / "src/vorn/py.typed"
    kept = removed.with_name("py.typed.away")
    os.replace(removed, kept)
    try:
        assert not up_to_date()
    finally:
        os.replace(kept, removed)
    assert up_to_date()


def build_folder(cmake_args: str) -> str:
    """Where the install would build with these settings, as make would run it."""
    ask = ["--dry-run", "--always-make", "-o", "tools", "-o", f"{VENV}/ready"]
    # The folder named, for `make sanitize` names another for the run of these tests.
    ask += ["BUILD=build/dev", f"CMAKE_ARGS={cmake_args}", "--eval"]
    ask += [".SECONDEXPANSION:\nstamp: $$(INSTALLED)", "stamp"]
    run = subprocess.run([*MAKE, *ask], capture_output=True, text=True, check=True, timeout=60)
    (folder,) = re.findall(r"-C build-dir='([^']+)'", run.stdout)
    return folder


def test_other_settings_build_in_a_folder_of_their_own_which_keeps_no_earlier_option():
    # CMake keeps in its cache an option that a later run no longer gives.
    folders = [build_folder(args) for args in ("", "-DVORN_SANITIZE=ON", "-DVORN_SANITIZE=OFF")]
    assert folders[0] == "build/dev"
    assert len(set(folders)) == 3


# Whom the signal is sent to: make alone, as `timeout` or a cancelled job does, or its whole group,
# as a terminal does. An install waits for the lock alone, and a run to share it.
@pytest.mark.parametrize(
    ("goal", "signum", "to"),
    [
        ("install", signal.SIGTERM, "make"),
        ("try", signal.SIGTERM, "make"),
        ("try", signal.SIGINT, "group"),
        # As the kernel's killer when memory runs out: make's death alone must end the wait.
        ("install", signal.SIGKILL, "make"),
        ("try", signal.SIGKILL, "make"),
    ],
)
def test_make_stopped_while_it_waits_for_the_venvs_lock_leaves_nothing_waiting(
    tmp_path, goal, signum, to
):
    venv = tmp_path / "venv"
    venv.mkdir()
    (tmp_path / "script.py").write_text("")
    command = [*MAKE, f"VENV={venv}"]
    if goal == "try":
        command += ["-o", "install", "-o", "sandbox", "try", "SCRIPT=script.py", "MARKET=uniswap"]
    else:
        command += ["install"]
    with (venv / ".lock").open("a") as install:
        # As an install in progress holds it.
        fcntl.flock(install, fcntl.LOCK_EX)
        make = subprocess.Popen(
            command,
            cwd=tmp_path,
            env=os.environ | {"PWD": str(tmp_path)},
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            start_new_session=True,
        )
        waiting: list[psutil.Process] = []
        try:
            deadline = time.monotonic() + 30
            while "flock" not in map(name_of, waiting):
                assert time.monotonic() < deadline, waiting
                time.sleep(0.01)
                waiting = psutil.Process(make.pid).children(recursive=True)
            (os.killpg if to == "group" else os.kill)(make.pid, signum)
            output = make.communicate(timeout=10)[0]
            # Ctrl-C reaches flock as it reaches make, and make, if it sees flock's end before its
            # own signal, ends with 2: a race of make's, which a flock that the shell ran lost too.
            if to == "make":
                assert make.returncode == -signum
            left = psutil.wait_procs(waiting, timeout=10)[1]
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(make.pid, signal.SIGKILL)
            make.wait()
            for process in psutil.wait_procs(waiting, timeout=0)[1]:
                process.kill()
    assert left == []
    # An install tells why it waits.
    assert output.startswith(f"Waiting for the others that use {venv}.\n") == (goal == "install")


def name_of(process: psutil.Process) -> str:
    """The process's name, or none once it has ended."""
    with contextlib.suppress(psutil.Error):
        return process.name()
    return ""


# As pip runs the build: a tree of processes, each of which make's SIGTERM would pass by.
TREE = "sleep 600 & (sleep 600 & wait) & echo ready; wait"


def test_a_group_run_for_make_stops_whole_when_its_runner_is_terminated():
    command = [sys.executable, "-m", "sandbox.stopping", "bash", "-c", TREE]
    runner = subprocess.Popen(command, cwd=ROOT, stdout=subprocess.PIPE, text=True)
    try:
        assert runner.stdout
        assert runner.stdout.readline() == "ready\n"
        (leader,) = psutil.Process(runner.pid).children()
        # The group's every process, the watcher that ties it to the runner among them, once the
        # shells have started both sleeps, which they may do after the word.
        deadline = time.monotonic() + 10
        group = in_group(leader.pid)
        while [process.name() for process in group].count("sleep") < 2:
            assert time.monotonic() < deadline, group
            group = in_group(leader.pid)
        runner.terminate()
        assert runner.wait(timeout=10) == -signal.SIGTERM
        assert psutil.wait_procs(group, timeout=5)[1] == []
    finally:
        runner.kill()
        runner.wait()


def in_group(group: int) -> list[psutil.Process]:
    processes = []
    for process in psutil.process_iter():
        with contextlib.suppress(ProcessLookupError, psutil.NoSuchProcess):
            if os.getpgid(process.pid) == group:
                processes.append(process)
    return processes


# A command that reaps every child it has, as a script that forks may.
REAPING = """
import os
if os.fork() == 0:
    os._exit(0)
while True:
    try:
        os.wait()
    except ChildProcessError:
        break
print("reaped")
"""


def test_a_command_run_in_a_group_has_no_child_but_its_own():
    command = [sys.executable, "-m", "sandbox.stopping", sys.executable, "-c", REAPING]
    run = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=30, check=False)
    assert (run.returncode, run.stdout) == (0, "reaped\n"), run.stderr


def test_signals_that_a_runner_was_started_to_ignore_stay_ignored():
    # As `nohup` starts it, and a shell its background jobs.
    ignoring = ["bash", "-c", 'trap "" HUP INT; exec "$@"', "bash"]
    command = [*ignoring, sys.executable, "-m", "sandbox.stopping"]
    command += ["bash", "-c", "echo ready; read -r _; echo done"]
    runner = subprocess.Popen(
        command, cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    try:
        assert runner.stdout
        assert runner.stdout.readline() == "ready\n"
        for signum in (signal.SIGHUP, signal.SIGINT):
            runner.send_signal(signum)
        with pytest.raises(subprocess.TimeoutExpired):
            runner.wait(timeout=1)
        assert runner.communicate("\n", timeout=10)[0] == "done\n"
        assert runner.returncode == 0
    finally:
        runner.kill()
        runner.wait()

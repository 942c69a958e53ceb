"""How a runner of the sandbox stops, and stops what it runs: SIGTERM and SIGHUP act as Ctrl-C.

Each raises where the runner is, so that it stops the script and the services on its way out, as
a KeyboardInterrupt does; then the runner ends by the same signal, for its parent to see.

    python -m sandbox.stopping COMMAND...

runs the command in a group of its own, as a runner runs a script, and ends as it ends.
"""

import os
import signal
import subprocess
import sys
from collections.abc import Callable, Iterator
from contextlib import ExitStack, contextmanager, suppress
from typing import Any, NoReturn

TERMINATING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# A group that is stopped, by Ctrl-C or another terminating signal, has this long to end by
# itself before it is killed.
STOP_SECONDS = 10

# Becomes the command that follows the descriptor's number, beside a watcher in its group that
# kills the group once the pipe on that descriptor reaches its end: when the other end closes, as
# it does however the process that holds it dies, SIGKILL included. The watcher outlasts the
# signals that stop the group, so that it still acts if its holder dies during the grace. It is
# started from a subshell that ends at once, so that it is no child of the command's, which may wait
# for every child it has. bash, for the number may have two digits, which other shells take for a
# command.
_WATCHER = '( (trap "" INT TERM HUP; read -r _ <&"$fd"; kill -KILL 0) & )'
_TIED = ["bash", "-c", f'fd=$1; shift; {_WATCHER}; eval "exec $fd<&-"; exec "$@"', "bash"]


class Stopped(BaseException):
    """A terminating signal other than SIGINT; like KeyboardInterrupt, no `except Exception`
    takes it."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def run_until_stopped(main: Callable[[], int]) -> NoReturn:
    """Exits with the code that `main` returns, or by the signal that stopped it.

    A signal that this process was started to ignore, as `nohup` and a shell's background jobs
    ignore some, stays ignored, by the script too.
    """
    for signum in TERMINATING:
        if signal.getsignal(signum) is not signal.SIG_IGN:
            signal.signal(signum, _stop)
    try:
        code = main()
    except KeyboardInterrupt:
        _end_by(signal.SIGINT)
    except Stopped as stop:
        _end_by(stop.signum)
    sys.exit(code)


class Teardown(ExitStack):
    """An exit stack that, once it has begun to unwind, unwinds whole: a terminating signal that
    comes meanwhile stops the runner after it."""

    def __exit__(self, *exception: Any) -> bool:
        with _held():
            return super().__exit__(*exception)


@contextmanager
def process_group(command: list[str], **options: Any) -> Iterator[subprocess.Popen[bytes]]:
    """Runs the command as the leader of a session of its own, for the length of the block.

    The group is killed when the block ends, with whatever the command left running, and when this
    process dies before, however it dies.
    """
    tie, held = os.pipe()
    try:
        process = subprocess.Popen(
            [*_TIED, str(tie), *command], pass_fds=(tie,), start_new_session=True, **options
        )
    except BaseException:
        os.close(held)
        raise
    finally:
        os.close(tie)
    try:
        yield process
    finally:
        # The watcher keeps the group, and so its number, alive until this kill.
        with suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        os.close(held)


def run_in_group(command: list[str], **options: Any) -> int:
    """Runs the command in a group of its own, and returns its exit code as `Popen` gives it.

    A signal that stops this process stops the group first: the group is sent the same signal, and
    killed if its leader has not ended `STOP_SECONDS` later; then the signal raises on.
    """
    with process_group(command, **options) as process:
        try:
            return process.wait()
        except (KeyboardInterrupt, Stopped) as stop:
            signum = stop.signum if isinstance(stop, Stopped) else signal.SIGINT
            with suppress(ProcessLookupError):
                os.killpg(process.pid, signum)
            with suppress(subprocess.TimeoutExpired):
                process.wait(STOP_SECONDS)
            raise


def exit_code(code: int) -> int:
    """A process's exit code as a shell gives it: a signal's number is added to 128."""
    return 128 - code if code < 0 else code


class _Holding:
    """Whether a terminating signal waits, and the one that came while it did."""

    on = False
    signum: int | None = None


@contextmanager
def _held() -> Iterator[None]:
    outer = _Holding.on
    _Holding.on = True
    try:
        yield
    finally:
        _Holding.on = outer
    if not outer and (signum := _Holding.signum) is not None:
        _Holding.signum = None
        _raise(signum)


def _stop(signum: int, _: object) -> None:
    # Once stopping, the runner only cleans up: a second signal must not cut that short.
    for each in TERMINATING:
        signal.signal(each, _ignore)
    if _Holding.on:
        _Holding.signum = signum
    else:
        _raise(signum)


def _raise(signum: int) -> NoReturn:
    if signum == signal.SIGINT:
        raise KeyboardInterrupt
    raise Stopped(signum)


def _ignore(signum: int, _: object) -> None:
    pass


def _end_by(signum: int) -> NoReturn:
    sys.stdout.flush()
    sys.stderr.flush()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    sys.exit(128 + signum)  # Where the signal is held back.


if __name__ == "__main__":
    run_until_stopped(lambda: exit_code(run_in_group(sys.argv[1:])))

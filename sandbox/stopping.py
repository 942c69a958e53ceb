"""How a runner of the sandbox stops: SIGTERM and SIGHUP do what Ctrl-C does.

Each raises where the runner is, so that it stops the script and the services on its way out, as
a KeyboardInterrupt does; then the runner ends by the same signal, for its parent to see.
"""

import os
import signal
import sys
from collections.abc import Callable
from typing import NoReturn

TERMINATING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(BaseException):
    """A terminating signal other than SIGINT; like KeyboardInterrupt, no `except Exception`
    takes it."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def run_until_stopped(main: Callable[[], int]) -> NoReturn:
    """Exits with the code that `main` returns, or by the signal that stopped it."""
    for signum in TERMINATING:
        signal.signal(signum, _stop)
    try:
        code = main()
    except KeyboardInterrupt:
        _end_by(signal.SIGINT)
    except Stopped as stop:
        _end_by(stop.signum)
    sys.exit(code)


def _stop(signum: int, _: object) -> None:
    # Once stopping, the runner only cleans up: a second signal must not cut that short.
    for each in TERMINATING:
        signal.signal(each, _ignore)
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

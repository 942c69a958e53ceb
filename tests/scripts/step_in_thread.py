"""A user's script that steps a simulation in a daemon thread and returns while the thread steps.

It takes the pool, the first and last block, the backend's kind and the manner: "alone";
"reading", with a second daemon thread that reads balances meanwhile, so that on a fork the two
wait for the chain in turns; "cleaning", which reads as well and disconnects in an exit function
registered before the package is imported, as a framework registers its own; or "lingering",
where the agent's reward takes longer than the exit waits for the thread. `RPC_URL` and the
warehouse's settings come from the environment. Python should end it as it ends any other script.
"""

# ruff: noqa: E402 (the package is imported after the exit function is registered)
import atexit
import os
import sys
import threading
import time
from collections.abc import Callable
from datetime import datetime, timezone

# Exit functions run last first: this one runs after any that the package registers.
cleanups: list[Callable[[], None]] = []
atexit.register(lambda: [cleanup() for cleanup in cleanups])

from vorn.agents import BaseAgent
from vorn.environments.uniswapV3 import UniV3Env
from vorn.observations import BaseObs

LINGERING_SECONDS = 3  # longer than the second for which the package waits for its threads


class Watcher(BaseAgent):
    """Tells the script when a step has reached the agents' own code, and lingers there later."""

    def __init__(self, lingering: float) -> None:
        super().__init__({})
        self.rewarded = threading.Event()
        self.lingering = lingering

    def reward(self, obs: BaseObs) -> float:
        # Busy rather than asleep: it keeps asking for the interpreter's lock, as it finalises too.
        busy_until = time.monotonic() + self.lingering if self.rewarded.is_set() else 0
        while time.monotonic() < busy_until:
            pass
        self.rewarded.set()
        return 0.0


def main(pool: str, first: str, last: str, kind: str, manner: str) -> None:
    dates = (
        datetime.fromtimestamp(int(first), timezone.utc),
        datetime.fromtimestamp(int(last), timezone.utc),
    )
    watcher = Watcher(LINGERING_SECONDS if manner == "lingering" else 0)
    market = "no_market" if kind == "live" else "replay"
    env = UniV3Env([watcher], dates, [pool], market, kind)
    env.reset()
    usdc = env.backend.get_contract("USDC")
    read = threading.Event()

    def step_for_ever() -> None:
        while True:
            env.step([])

    def read_for_ever() -> None:
        while True:
            # A holder never seen before: a fork asks its node for the balance's slot.
            holder = "0x" + os.urandom(20).hex()
            env.backend.contract_call(usdc.functions.balanceOf, [holder])
            read.set()

    threading.Thread(target=step_for_ever, daemon=True).start()
    if manner == "cleaning":
        cleanups.append(env.disconnect)
    if manner in ("reading", "cleaning"):
        threading.Thread(target=read_for_ever, daemon=True).start()
        read.wait()
    watcher.rewarded.wait()
    print("stepping", flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:])

"""A user's script that steps a simulation in a daemon thread and returns while the thread steps.

It takes the pool, the first and last block, the backend's kind and "alone", or "reading" for a
second daemon thread that reads balances meanwhile: on a fork the two then wait for the chain in
turns. `RPC_URL` and the warehouse's settings come from the environment. Python should end
it as it ends any other script.
"""

import os
import sys
import threading
from datetime import datetime, timezone

from vorn.agents import BaseAgent
from vorn.environments.uniswapV3 import UniV3Env
from vorn.observations import BaseObs


class Watcher(BaseAgent):
    """Tells the script when a step has reached the agents' own code."""

    def __init__(self) -> None:
        super().__init__({})
        self.rewarded = threading.Event()

    def reward(self, obs: BaseObs) -> float:
        self.rewarded.set()
        return 0.0


def main(pool: str, first: str, last: str, kind: str, company: str) -> None:
    dates = (
        datetime.fromtimestamp(int(first), timezone.utc),
        datetime.fromtimestamp(int(last), timezone.utc),
    )
    watcher = Watcher()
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
    if company == "reading":
        threading.Thread(target=read_for_ever, daemon=True).start()
        read.wait()
    watcher.rewarded.wait()
    print("stepping", flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:])

"""Meets JSON from outside that no real document holds, and prints what came of it.

It runs in a process of its own, since a crash would end the one that runs it. The first argument
names the source; the node's answer, the key file and the warehouse's rows are made deep by the
test that runs it, and the requests to a simulated chain by this script:

    node                           the node at `RPC_URL` answers one request deeply
    port FIRST LAST                a local chain over these dates is sent each of `STRAYS` on its
                                   port, then a sound request; then its web3 provider is asked
                                   for a method with a lone surrogate
    events|prices FIRST LAST POOL  a load from the warehouse over these dates
"""

import json
import sys
from datetime import datetime, timezone

import requests

from vorn.dataloaders import AaveV3Loader, UniV3Loader
from vorn.network import LocalBackend, NodeError
from vorn.network.block_date import closest_block_lt

DEEP = "[" * 100_000 + "]" * 100_000
SOUND = {"jsonrpc": "2.0", "id": 1, "method": "eth_chainId", "params": []}
SURROGATE = {"jsonrpc": "2.0", "id": 2, "method": "\ud800", "params": []}  # no UTF-8 has it
# Each on a line of its own, since `json.dumps` escapes every character beyond ASCII.
STRAYS = [DEEP, json.dumps(SURROGATE), json.dumps([SURROGATE, SOUND])]
LATER = datetime(2100, 1, 1, tzinfo=timezone.utc)
LOADS = {
    "events": lambda dates: UniV3Loader("UniV3Env", dates, [sys.argv[4]])._load_data(),
    "prices": lambda dates: AaveV3Loader("AaveV3Env", dates)._load_data(),
}


def dates() -> list[datetime]:
    return [datetime.fromtimestamp(int(each), timezone.utc) for each in sys.argv[2:4]]


def node() -> None:
    for _ in range(2):
        try:
            print(closest_block_lt(LATER))
        except NodeError as error:
            print(error)


def port() -> None:
    backend = LocalBackend()
    backend.connect(dates())
    url = f"http://127.0.0.1:{backend.port}"
    for body in (*STRAYS, json.dumps(SOUND)):
        print(requests.post(url, body, timeout=10).text)
    try:
        backend.web3.provider.make_request(SURROGATE["method"], [])
    except NotImplementedError as error:
        print(json.dumps(f"{type(error).__name__}: {error}"))
    backend.disconnect()


def load(kind: str) -> None:
    try:
        LOADS[kind](dates())
    except ValueError as error:
        print(f"{type(error).__name__}: {error}")


if __name__ == "__main__":
    source = sys.argv[1]
    if source == "node":
        node()
    elif source == "port":
        port()
    else:
        load(source)

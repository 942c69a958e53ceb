"""Meets JSON from outside that nests far deeper than any real document, and prints what came of it.

It runs in a process of its own, since a crash would end the one that runs it. The first argument
names the source; the node's answer, the key file and the warehouse's rows are made deep by the
test that runs it, and the request to a simulated chain's port by this script:

    node                           the node at `RPC_URL` answers one request deeply
    port FIRST LAST                a local chain over these dates is sent a deep request, then
                                   a sound one
    events|prices FIRST LAST POOL  a load from the warehouse over these dates
"""

import json
import sys
from datetime import datetime, timezone

import requests

from vorn.dataloaders import AaveV3Loader, UniV3Loader, WarehouseError
from vorn.network import LocalBackend, NodeError
from vorn.network.block_date import closest_block_lt

DEEP = "[" * 100_000 + "]" * 100_000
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
    sound = {"jsonrpc": "2.0", "id": 1, "method": "eth_chainId", "params": []}
    for body in (DEEP, json.dumps(sound)):
        print(requests.post(url, body, timeout=10).text)
    backend.disconnect()


def load(kind: str) -> None:
    try:
        LOADS[kind](dates())
    except (ValueError, WarehouseError) as error:
        print(f"{type(error).__name__}: {error}")


if __name__ == "__main__":
    source = sys.argv[1]
    if source == "node":
        node()
    elif source == "port":
        port()
    else:
        load(source)

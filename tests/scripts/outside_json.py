"""Meets JSON from outside that no real document holds, and prints what came of it.

It runs in a process of its own, since a crash would end the one that runs it. The first argument
names the source; the node's answer, the key file and the warehouse's rows are made deep by the
test that runs it, and the requests to a simulated chain by this script:

    node                           the node at `RPC_URL` answers one request deeply
    port FIRST LAST                a local chain over these dates is sent each of `STRAYS` on its
                                   port, then a sound request; then its web3 provider is asked
                                   for a method with a lone surrogate
    events|prices FIRST LAST POOL  a load from the warehouse over these dates
    stand-ins                      the sandbox's node and warehouse, started here, are each sent
                                   deep requests, then sound ones
"""

import json
import sys
from base64 import urlsafe_b64encode
from datetime import datetime, timezone

import requests
from google.auth.transport.requests import Request
from google.oauth2 import service_account

from sandbox.history import History, PoolEvent
from sandbox.history_node import HistoryNode
from sandbox.warehouse import PROJECT, Warehouse
from vorn.dataloaders import AaveV3Loader, UniV3Loader, WarehouseError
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
        headers = {"Content-Type": "application/json"}
        print(requests.post(url, body, headers=headers, timeout=10).text)
    try:
        backend.web3.provider.make_request(SURROGATE["method"], [])
    except NotImplementedError as error:
        print(json.dumps(f"{type(error).__name__}: {error}"))
    backend.disconnect()


def load(kind: str) -> None:
    try:
        LOADS[kind](dates())
    except (ValueError, WarehouseError) as error:
        print(f"{type(error).__name__}: {error}")


def answer(url: str, body: object, **headers: str) -> None:
    answered = requests.post(url, body, headers=headers, timeout=10)
    print(answered.status_code, answered.text)


def stand_ins() -> None:
    event = PoolEvent("A/B-1", "0x" + "ab" * 20, 10, 0, 1_700_000_000, "Collect", {}, 0, 0)
    with HistoryNode(History([event])) as node, Warehouse() as warehouse:
        for body in (DEEP, json.dumps(SOUND)):
            answer(node.url, body)

        deep = urlsafe_b64encode(DEEP.encode()).decode()
        grant = "urn:ietf:params:oauth:grant-type:jwt-bearer"
        answer(f"{warehouse.url}/token", {"grant_type": grant, "assertion": f"{deep}.{deep}.x"})
        credentials = service_account.Credentials.from_service_account_file(
            warehouse.environ["WAREHOUSE_CREDENTIALS"]
        )
        credentials.refresh(Request())  # a sound login
        jobs = f"{warehouse.url}/bigquery/v2/projects/{PROJECT}/jobs"
        job = {"jobReference": {"jobId": "j"}, "configuration": {"query": {"query": "SELECT 1"}}}
        for body in (DEEP, json.dumps(job)):
            answer(jobs, body, Authorization=f"Bearer {credentials.token}")


if __name__ == "__main__":
    source = sys.argv[1]
    if source == "node":
        node()
    elif source == "port":
        port()
    elif source == "stand-ins":
        stand_ins()
    else:
        load(source)

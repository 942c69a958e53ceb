"""Pool events, read through the real BigQuery client from a warehouse that runs its SQL."""

import json
from dataclasses import replace
from datetime import datetime, timezone

import pytest
from web3 import Web3

from sandbox.artefacts import ETHEREUM
from sandbox.history import History, PoolEvent
from sandbox.warehouse import event_row
from vorn.config import cfg
from vorn.dataloaders import UniV3Loader
from vorn.dataloaders.formats import UniV3Burn, UniV3Collect, UniV3Initialize, UniV3Mint, UniV3Swap

POOLS = {
    name: ETHEREUM["UniswapV3"][name]["address"] for name in ("USDC/WETH-0.05", "UNI/WETH-0.3")
}
ADDRESSES = list(POOLS.values())
OWNER = "0x" + "c0ffee" * 6 + "abcd"
UNKNOWN = "0x" + "12" * 20
WIDE_PRICE = 2**100 + 7  # Wider than a double, so stored as text.


def event(pool: str, block: int, log_index: int, name: str, **args: int | str) -> PoolEvent:
    contract = POOLS[pool].lower()
    return PoolEvent(pool, contract, block, log_index, 1_700_000_000 + 12 * block, name, args, 9, 4)


def change(liquidity: int, amount0: int, amount1: int) -> dict[str, int | str]:
    ticks = {"tickLower": -60, "tickUpper": 60}
    return {"owner": OWNER, **ticks, "amount": liquidity, "amount0": amount0, "amount1": amount1}


STATE = {"sqrtPriceX96": WIDE_PRICE, "tick": 200_315, "liquidity": 0}
HISTORY = History(
    [
        event("USDC/WETH-0.05", 100, 3, "Initialize", sqrtPriceX96=WIDE_PRICE, tick=200_315),
        event("UNI/WETH-0.3", 100, 1, "Mint", **change(10**20, 5, 6)),
        event("USDC/WETH-0.05", 101, 0, "Swap", amount0=-(10**6), amount1=10**15, **STATE),
        event("UNI/WETH-0.3", 102, 0, "Burn", **change(10**19, 1, 2)),
        event("UNI/WETH-0.3", 102, 1, "Collect", **change(0, 1, 2)),
        event("USDC/WETH-0.05", 103, 0, "Swap", amount0=1, amount1=-1, **STATE),
    ]
)


def record_of(each: PoolEvent) -> object:
    """The record of an event, written out by hand."""
    args = each.args
    common = {
        "date": datetime.fromtimestamp(each.timestamp, timezone.utc),
        **{"block": each.block, "log_index": each.log_index, "action": each.name},
        **{"pool": each.pool, "gas": each.gas, "gas_price": each.gas_price},
    }
    if each.name == "Initialize":
        return UniV3Initialize(**common, sqrt_priceX96=args["sqrtPriceX96"], tick=args["tick"])
    quantities = [args["amount0"], args["amount1"]]
    if each.name == "Swap":
        return UniV3Swap(**common, quantities=quantities)
    ticks = [args["tickLower"], args["tickUpper"]]
    if each.name == "Collect":
        return UniV3Collect(**common, quantities=quantities, tick_range=ticks)
    kind = UniV3Mint if each.name == "Mint" else UniV3Burn
    owner = Web3.to_checksum_address(OWNER)
    return kind(
        **common, quantities=quantities, tick_range=ticks, liquidity=args["amount"], owner=owner
    )


def records(first: int, last: int, names: tuple[str, ...] = ()) -> list[object]:
    chosen = (e for e in HISTORY.events if first <= e.block <= last and e.name in (names or e.name))
    return list(map(record_of, chosen))


def load(first: int, last: int, subset=None, pools=ADDRESSES) -> list[object]:
    return UniV3Loader("UniV3Env", HISTORY.date_range(first, last), list(pools))._load_data(subset)


@pytest.fixture(autouse=True)
def _history(serve_history):
    serve_history(HISTORY)


def test_the_events_of_the_blocks_come_back_as_records_in_chain_order(warehouse):
    mixed_case = [address.upper().replace("0X", "0x") for address in POOLS.values()]
    loader = UniV3Loader("UniV3Env", HISTORY.date_range(100, 102), mixed_case)
    assert loader.pools == [address.lower() for address in mixed_case]

    loaded = loader._load_data()

    assert loaded == records(100, 102)  # Lists are not equal to tuples: these are lists.
    (sql,) = warehouse.queries
    assert "`vorn-sandbox.vorn_backtest_data.events`" in sql
    for value in ("100", "102", POOLS["UNI/WETH-0.3"].lower()):
        assert value not in sql  # Values reach the warehouse as parameters.


@pytest.mark.parametrize(
    ("subset", "pools", "names"),
    [
        (["Swap", "mint"], ADDRESSES, ("Swap",)),  # Names match in their case only.
        (["Burn", "Collect", "Mint"], [POOLS["UNI/WETH-0.3"]] * 2, ("Burn", "Collect", "Mint")),
        ([], ADDRESSES, ("none",)),
        (None, [], ("none",)),
    ],
)
def test_a_subset_and_the_pools_choose_the_events(subset, pools, names):
    assert load(100, 103, subset, pools) == records(100, 103, names)


def test_arguments_decoded_by_the_warehouse_make_the_same_records(warehouse):
    rows = [event_row(each) for each in HISTORY.events]
    warehouse.store_rows(
        "events", [row | {"event_data": json.loads(row["event_data"])} for row in rows]
    )
    assert load(100, 103) == records(100, 103)


@pytest.mark.parametrize("chain", ["ethereum", "polygon", "arbitrum"])
def test_the_chain_at_the_time_of_the_load_chooses_the_dataset(warehouse, monkeypatch, chain):
    name, entry = next(
        (name, entry)
        for name, entry in cfg.network.deployments[chain]["UniswapV3"].items()
        if "/" in name and "-" in name
    )
    datasets = ["vorn_backtest_data", "vorn_backtest_data_arbitrum"]
    if chain == "arbitrum":
        datasets.reverse()
    swap = replace(HISTORY.events[2], pool=name, contract=entry["address"].lower())
    warehouse.store_events([swap], datasets[0])
    warehouse.store_events([replace(swap, log_index=1)], datasets[1])
    monkeypatch.setenv("CHAIN", chain)

    assert load(100, 103, pools=[entry["address"]]) == [record_of(swap)]


@pytest.mark.parametrize(
    ("row", "error", "text"),
    [
        ({"event_name": "Flash"}, ValueError, "^Event name Flash not recognized.$"),
        ({"event_data": "{not json"}, json.JSONDecodeError, None),
        ({"event_data": json.dumps({"amount0": [0, 1.5], "amount1": [0, 1]})}, ValueError, "float"),
        ({"event_data": json.dumps({"amount0": [0, 1]})}, KeyError, "amount1"),
        ({"contract": UNKNOWN}, KeyError, UNKNOWN),
    ],
)
def test_one_row_that_cannot_be_read_fails_the_whole_load(warehouse, row, error, text):
    rows = [event_row(each) for each in HISTORY.events]
    rows[2] |= row
    warehouse.store_rows("events", rows)
    pools = [*POOLS.values(), UNKNOWN]
    with pytest.raises(error, match=text):
        load(100, 103, pools=pools)


def test_a_load_without_a_chain_fails_before_the_warehouse_is_asked(warehouse, monkeypatch):
    monkeypatch.delenv("CHAIN")
    with pytest.raises(KeyError, match="CHAIN"):
        load(100, 103)
    assert warehouse.queries == []

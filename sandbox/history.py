"""The events of Uniswap V3 pools, and what they tell of the chain that they happened on."""

import csv
from bisect import bisect_right
from collections.abc import Iterable
from dataclasses import dataclass
from datetime import datetime, timezone
from operator import attrgetter, itemgetter
from pathlib import Path
from typing import Any, NamedTuple

BLOCK_SECONDS = 12
BLOCKS_AFTER_LAST_EVENT = 100_000


@dataclass(frozen=True, slots=True)
class PoolEvent:
    pool: str
    contract: str  # In lower case, like the addresses in `args`.
    block: int
    log_index: int
    timestamp: int  # Unix time.
    name: str
    args: dict[str, Any]  # Under the names that the contract gives them.
    gas: int
    gas_price: int


class PoolState(NamedTuple):
    sqrt_price: int
    tick: int
    liquidity: int

    def after(self, event: PoolEvent) -> "PoolState":
        args = event.args
        if event.name in ("Initialize", "Swap"):
            return PoolState(args["sqrtPriceX96"], args["tick"], args.get("liquidity", 0))
        if event.name in ("Mint", "Burn") and args["tickLower"] <= self.tick < args["tickUpper"]:
            change = args["amount"] if event.name == "Mint" else -args["amount"]
            return self._replace(liquidity=self.liquidity + change)
        return self


class History:
    """Every event of some pools since their initialisation, in chain order."""

    def __init__(self, events: Iterable[PoolEvent]) -> None:
        self.events = sorted(events, key=attrgetter("block", "log_index"))
        if not self.events:
            raise ValueError("A history needs at least one event")
        self.head = self.events[-1].block + BLOCKS_AFTER_LAST_EVENT
        self.pools = {event.pool: event.contract for event in self.events}
        self._times = list({event.block: event.timestamp for event in self.events}.items())

        self._states: dict[str, list[tuple[int, PoolState]]] = {pool: [] for pool in self.pools}
        for event in self.events:
            states = self._states[event.pool]
            before = states[-1][1] if states else PoolState(0, 0, 0)
            states.append((event.block, before.after(event)))

    def state(self, pool: str, block: int) -> PoolState:
        """The pool after `block`. Raises LookupError if it did not exist by then."""
        states = self._states[pool]
        count = bisect_right(states, block, key=itemgetter(0))
        if count == 0:
            raise LookupError(f"{pool} does not exist at block {block}")
        return states[count - 1][1]

    def timestamp(self, block: int) -> int:
        """The Unix time of any block up to `head`: as recorded if it has events, else estimated."""
        if not 0 <= block <= self.head:
            raise LookupError(f"No block {block}")
        count = bisect_right(self._times, block, key=itemgetter(0))
        known_block, known_time = self._times[max(count - 1, 0)]
        if count in (0, len(self._times)):
            return known_time + (block - known_block) * BLOCK_SECONDS
        next_block, next_time = self._times[count]
        elapsed = (next_time - known_time) * (block - known_block) // (next_block - known_block)
        return known_time + elapsed

    def date_range(self, first_block: int, last_block: int) -> tuple[datetime, datetime]:
        """Two dates such that these blocks are the last ones strictly before them."""
        return (
            datetime.fromtimestamp(self.timestamp(first_block) + 1, timezone.utc),
            datetime.fromtimestamp(self.timestamp(last_block) + 1, timezone.utc),
        )


def read_csv(path: str | Path) -> History:
    """Reads a table with one event to a row and a column for each argument, empty if unused."""
    with open(path, newline="") as file:
        return History(map(_parse_row, csv.DictReader(file)))


def _parse_row(row: dict[str, str]) -> PoolEvent:
    date = datetime.strptime(row.pop("block_timestamp"), "%Y-%m-%dT%H:%M:%S%z")
    return PoolEvent(
        pool=row.pop("pool"),
        contract=row.pop("contract").lower(),
        block=int(row.pop("block")),
        log_index=int(row.pop("log_index")),
        timestamp=int(date.timestamp()),
        name=row.pop("event"),
        gas=int(row.pop("gas")),
        gas_price=int(row.pop("gas_price")),
        args={
            name: text.lower() if text.startswith("0x") else int(text)
            for name, text in row.items()
            if text
        },
    )

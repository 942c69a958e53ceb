from collections.abc import Callable, Iterator, Mapping
from dataclasses import dataclass
from datetime import datetime

import pytest
from support import next_blocks

from sandbox.aave import PRICES, deploy_aave
from sandbox.anvil import Anvil
from sandbox.artefacts import address_of
from vorn.agents import BaseAgent
from vorn.environments.aaveV3 import AAVEv3Env

BLOCKS = 12

Prices = Mapping[str, int]


@dataclass(frozen=True)
class Network:
    """The sandbox's Aave market on a node, and a date range of `BLOCKS` more blocks after it."""

    anvil: Anvil
    dates: tuple[datetime, datetime]
    first_block: int

    @property
    def blocks(self) -> range:
        return range(self.first_block, self.first_block + BLOCKS + 1)


@pytest.fixture(scope="session")
def network() -> Iterator[Network]:
    with Anvil() as anvil:
        deploy_aave(anvil)
        first_block = anvil.web3.eth.block_number
        yield Network(anvil, next_blocks(anvil, BLOCKS), first_block)


@pytest.fixture
def record_prices(network, warehouse) -> Callable[[dict[int, Prices]], None]:
    """Records the sandbox's prices for every block of the range, changed where `changes` says.

    A change holds from its block, given as a position in the range, to the next change.
    """

    def record(changes: dict[int, Prices]) -> None:
        table, now = {}, dict(PRICES)
        for position, block in enumerate(network.blocks):
            now |= changes.get(position, {})
            table[block] = {address_of("Tokens", symbol): price for symbol, price in now.items()}
        warehouse.store_prices(table)

    return record


@pytest.fixture
def aave(network, record_prices, use_node, cleanup) -> Callable[..., AAVEv3Env]:
    """Resets an environment on a fork of the sandbox's market, its prices recorded."""

    def make(*agents: BaseAgent, prices: dict[int, Prices] | None = None) -> AAVEv3Env:
        record_prices(prices or {})
        use_node(network.anvil.url)
        env = AAVEv3Env(list(agents), network.dates)
        cleanup.callback(env.disconnect)
        env.reset()
        return env

    return make

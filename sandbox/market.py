"""What a stage of the sandbox serves: the settings that lead a script to it, and its prices."""

from collections.abc import Mapping
from dataclasses import dataclass

# What a stage may set. One that a stage leaves out is empty for its script: none of them comes
# from outside, where it may have been meant for another market or for real services. Empty, and
# not unset, since vorn reads a `.env` beside the script into the settings that are not set.
SETTINGS = ("CHAIN", "RPC_URL", "BIGQUERY_EMULATOR_HOST", "WAREHOUSE_PROJECT")
SETTINGS += ("WAREHOUSE_CREDENTIALS", "BACKTEST_START", "BACKTEST_END", "BACKTEST_POOL")


@dataclass(frozen=True)
class Market:
    """`settings` are the ones that a run against real services would have; `prices` are the
    generated dollar prices of `token`, one for each block of the range."""

    settings: dict[str, str]
    token: str
    prices: list[float]

    def environ(self, outside: Mapping[str, str]) -> dict[str, str]:
        """What a script runs with: the environment `outside`, with this market's settings."""
        unset = dict.fromkeys(SETTINGS, "")
        return {name: value for name, value in outside.items() if name not in SETTINGS} | (
            unset | self.settings
        )

    def price_path(self) -> str:
        """What the price does over the range, in a few words."""
        first, last, lowest = self.prices[0], self.prices[-1], min(self.prices)
        return (
            f"{self.token} from {first:,.2f} to {last:,.2f} dollars over {len(self.prices):,} "
            f"blocks, at its lowest {lowest:,.2f}"
        )

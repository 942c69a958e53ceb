"""What a stage of the sandbox serves: the settings that lead a script to it, and its prices."""

from dataclasses import dataclass


@dataclass(frozen=True)
class Market:
    """`settings` are the ones that a run against real services would have; `prices` are the
    generated dollar prices of `token`, one for each block of the range."""

    settings: dict[str, str]
    token: str
    prices: list[float]

    def price_path(self) -> str:
        """What the price does over the range, in a few words."""
        first, last, lowest = self.prices[0], self.prices[-1], min(self.prices)
        return (
            f"{self.token} from {first:,.2f} to {last:,.2f} dollars over {len(self.prices):,} "
            f"blocks, at its lowest {lowest:,.2f}"
        )

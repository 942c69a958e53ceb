"""From dates to block numbers."""

_found: dict

def closest_block_lt(date: object, chain: str | None = None) -> int: ...

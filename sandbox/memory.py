"""What a market's blocks take in memory, and whether this machine holds so many.

    python -m sandbox.memory MARKET BLOCKS

prints why the machine cannot hold BLOCKS blocks of the market, or nothing if it can. It needs
only the standard library, for make asks before anything is built.
"""

import os
import sys

# What a block of each market takes, about, as measured over thousands of them: the generated
# history, and for Aave the node, which keeps every block's state.
BYTES_PER_BLOCK = {"uniswap": 2_000, "aave": 500_000}


def too_many(market: str, blocks: int) -> str | None:
    """Why the machine cannot hold `blocks` blocks of the market, if it cannot."""
    needed = blocks * BYTES_PER_BLOCK[market]
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    if needed <= memory:
        return None
    return (
        f"{blocks:,} blocks of {market} would take about {needed / 2**30:,.0f} GiB, "
        f"more than the {memory / 2**30:,.0f} GiB of this machine"
    )


if __name__ == "__main__":
    if problem := too_many(sys.argv[1], int(sys.argv[2])):
        print(f"BLOCKS is too many: {problem}.")

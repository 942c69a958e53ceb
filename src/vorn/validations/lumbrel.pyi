"""The check of single-sided liquidity quotes."""

from collections.abc import Sequence

from vorn.observations.uniswapV3 import UniV3Obs

def validate_lumbrel(quote: Sequence, tick_range: Sequence, pool: str, obs: UniV3Obs) -> None: ...

"""Values that mean something special to contracts."""

ZERO_ADDRESS = "0x0000000000000000000000000000000000000000"
"""Nobody; in the place of a token, native ether."""

MAX_UINT256 = 2**256 - 1
MAX_UINT128 = 2**128 - 1

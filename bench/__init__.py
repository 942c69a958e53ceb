"""Measures the library against the bare EVM and against stock web3. Run it with `make bench`."""

import os

# The library reads these when it is first imported.
os.environ.update(CHAIN="ethereum", RPC_URL="set by each scene", LOG_LEVEL="WARNING")
os.environ["TQDM_DISABLE"] = "1"

"""A user's script that connects a local chain over the first and last block's dates, prints the
chain's port, and ends without disconnecting once a line comes in. `RPC_URL` comes from the
environment. Whatever clients hold the port meanwhile, it should end as promptly as any script.
"""

import sys
from datetime import datetime, timezone

from vorn.network import LocalBackend

if __name__ == "__main__":
    backend = LocalBackend()
    backend.connect([datetime.fromtimestamp(int(each), timezone.utc) for each in sys.argv[1:3]])
    print(backend.port, flush=True)
    sys.stdin.readline()

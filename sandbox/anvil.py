"""An anvil node on loopback: the network that the tests and the demo fork or talk to."""

from __future__ import annotations

import re
import subprocess
import tempfile
import time
from contextlib import ExitStack
from datetime import datetime, timezone
from pathlib import Path
from typing import Any

from eth_typing import ChecksumAddress
from web3 import HTTPProvider, Web3
from web3.contract import Contract
from web3.types import RPCEndpoint, Wei

from sandbox.stopping import process_group

BLOCK_SECONDS = 12
START_TIMEOUT_SECONDS = 30
MINED_PER_REQUEST = 1000

# Not one of the node's own accounts, which stay untouched for whoever uses the node.
DEPLOYER = Web3.to_checksum_address(b"sandbox deployer".ljust(20, b"\0"))

_DEFAULT_OPTIONS = {
    "--host": "127.0.0.1",
    "--port": "0",
    "--base-fee": "0",
    "--gas-price": "0",
    # The states of this many past blocks stay readable, in memory instead of the home directory.
    "--prune-history": "2048",
}


class AnvilError(RuntimeError):
    """The node did not start, or refused a request."""


class Anvil:
    """A node that runs for the length of a `with` block.

    Any address may send without a signature or a fee. Each transaction is mined at once, in a
    block twelve seconds after the last. `flags` go to anvil; `start` is the time of the genesis
    block (UTC when naive).

    A transaction must name its gas price, which may be 0, as `web3` here does by itself: to one
    without, anvil adds a tip that it then refuses as too high.
    """

    url: str
    web3: Web3

    def __init__(self, *flags: str, start: datetime | None = None) -> None:
        options = dict(_DEFAULT_OPTIONS)
        if start is not None:
            genesis = start.replace(tzinfo=start.tzinfo or timezone.utc)
            options["--timestamp"] = str(int(genesis.timestamp()))
        given = {flag.partition("=")[0] for flag in flags}
        defaults = [f"{name}={value}" for name, value in options.items() if name not in given]
        self._flags = ["--auto-impersonate", "--disable-min-priority-fee", *defaults, *flags]

    def __enter__(self) -> Anvil:
        with ExitStack() as stack:
            log = stack.enter_context(tempfile.NamedTemporaryFile(prefix="anvil-"))
            # Ended with this process, however it ends.
            process = stack.enter_context(
                process_group(
                    [str(_binary()), *self._flags], stdin=subprocess.DEVNULL, stdout=log, stderr=log
                )
            )
            self.url = _wait_for_url(process, Path(log.name))
            self.web3 = Web3(HTTPProvider(self.url, exception_retry_configuration=None))
            self.web3.eth.set_gas_price_strategy(lambda web3, transaction: Wei(0))
            self.rpc("anvil_setLoggingEnabled", False)
            self.rpc("anvil_setBlockTimestampInterval", BLOCK_SECONDS)
            self._running = stack.pop_all()
        return self

    def __exit__(self, *exception: object) -> None:
        self._running.close()

    def rpc(self, method: str, *params: Any) -> Any:
        """The raw result of one JSON-RPC request."""
        response = self.web3.provider.make_request(RPCEndpoint(method), params)
        if "error" in response:
            raise AnvilError(f"{method}: {response['error']}")
        return response["result"]

    def mine(self, blocks: int, interval: int = BLOCK_SECONDS) -> None:
        """Mines empty blocks, `interval` seconds apart."""
        self.rpc("anvil_setBlockTimestampInterval", interval)
        # A few milliseconds a block: in one request, thousands would outlast the client's wait.
        for start in range(0, blocks, MINED_PER_REQUEST):
            self.rpc("anvil_mine", min(MINED_PER_REQUEST, blocks - start))
        self.rpc("anvil_setBlockTimestampInterval", BLOCK_SECONDS)

    def transact(
        self, contract: Contract, function: str, *args: Any, sender: str = DEPLOYER
    ) -> dict[str, Any]:
        """Sends one transaction and returns its raw receipt; a revert raises with its reason."""
        data = contract.encode_abi(function, args)
        return self._send({"from": sender, "to": contract.address, "data": data})

    def create(self, code: str, at: str | None = None) -> ChecksumAddress:
        """Runs creation code, arguments included, and returns the new contract's address."""
        if at is None:
            receipt = self._send({"from": DEPLOYER, "data": code})
            return Web3.to_checksum_address(receipt["contractAddress"])

        # anvil counts a direct write into the latest block, so leave the existing ones behind.
        self.rpc("anvil_mine", 1)
        # Run as the code of `at`, the constructor fills that account's storage and takes `at` for
        # its own address. What it returns is the runtime code, immutables in place.
        self.rpc("anvil_setCode", at, code)
        self.rpc("anvil_setNonce", at, hex(1))
        construction = {"from": DEPLOYER, "to": at}
        runtime_code = self.rpc("eth_call", construction, "latest")
        self._send(construction)
        self.rpc("anvil_setCode", at, runtime_code)
        return Web3.to_checksum_address(at)

    def _send(self, transaction: dict[str, str]) -> dict[str, Any]:
        # A fixed limit spares the node its search for one, which runs the transaction many times.
        gas = self.rpc("eth_getBlockByNumber", "latest", False)["gasLimit"]
        transaction = {**transaction, "gas": gas, "gasPrice": hex(0)}
        receipt: dict[str, Any] = self.rpc("eth_sendTransactionSync", transaction)
        if not int(receipt["status"], 16):
            self.rpc("eth_call", transaction, "latest")  # Receipts carry no reason; this raises it.
            raise AnvilError(f"transaction {receipt['transactionHash']} failed")
        return receipt


def _binary() -> Path:
    # npm installs the one package that fits this platform.
    for path in Path(__file__).parent.glob("node_modules/@foundry-rs/anvil-*/bin/anvil"):
        return path
    raise AnvilError("anvil is not installed: run `npm ci --ignore-scripts` in sandbox/")


def _wait_for_url(process: subprocess.Popen[bytes], log: Path) -> str:
    deadline = time.monotonic() + START_TIMEOUT_SECONDS
    while process.poll() is None and time.monotonic() < deadline:
        if listening := re.search(rb"Listening on (\S+)\n", log.read_bytes()):
            return f"http://{listening[1].decode()}"
        time.sleep(0.01)
    raise AnvilError(f"anvil did not start: {log.read_text()}")

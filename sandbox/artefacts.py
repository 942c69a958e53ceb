"""The contract builds that the sandbox deploys, and the addresses at which they belong."""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from functools import cache
from pathlib import Path
from typing import Any

from eth_abi.abi import encode
from eth_utils.abi import get_abi_input_types
from web3 import Web3
from web3.contract import Contract

from sandbox.anvil import Anvil

ROOT = Path(__file__).resolve().parent.parent
COMPILED = ROOT / "build/sandbox"
PACKAGES = ROOT / "contracts/node_modules"
DEPLOYMENTS = json.loads((ROOT / "src/vorn/config/data/deployments.json").read_text())
ETHEREUM = DEPLOYMENTS["ethereum"]

MAX_UINT256 = 2**256 - 1


@dataclass(frozen=True)
class Artefact:
    """A contract's build. `libraries` pairs each linked library with the byte offsets it fills."""

    abi: list[Any]
    creation_code: str
    libraries: list[tuple[Artefact, list[int]]] = field(default_factory=list)

    def attach(self, anvil: Anvil, address: str) -> Contract:
        """The web3 contract for an instance that already exists."""
        return anvil.web3.eth.contract(Web3.to_checksum_address(address), abi=self.abi)

    def create(self, anvil: Anvil, *args: Any, at: str | None = None) -> str:
        """Deploys the contract and its libraries, at the address `at` if one is given."""
        code = self.creation_code
        for library, offsets in self.libraries:
            address = library.create(anvil).removeprefix("0x")
            for offset in offsets:
                start = len("0x") + 2 * offset
                code = code[:start] + address + code[start + len(address) :]
        constructor = next((entry for entry in self.abi if entry["type"] == "constructor"), None)
        types = get_abi_input_types(constructor) if constructor else []
        return anvil.create(code + encode(types, args).hex(), at)

    def deploy(self, anvil: Anvil, *args: Any, at: str | None = None) -> Contract:
        """Like `create`, but returns a web3 contract, which is slow to make."""
        return self.attach(anvil, self.create(anvil, *args, at=at))


@cache
def compiled(name: str) -> Artefact:
    """One of our contracts, as `node sandbox/build.js build/sandbox` leaves it."""
    return Artefact(
        json.loads((COMPILED / f"abis/{name}.json").read_text()),
        (COMPILED / f"creation_codes/{name}.creationcode").read_text().strip(),
    )


@cache
def published(package: str, name: str) -> Artefact:
    """The build of a contract that an npm package ships."""
    paths = list((PACKAGES / package / "artifacts").rglob(f"{name}.json"))
    if len(paths) != 1:
        raise FileNotFoundError(f"{len(paths)} builds of {name} in {PACKAGES / package}")
    build = json.loads(paths[0].read_text())
    libraries = [
        (published(package, library), [slot["start"] for slot in slots])
        for source in build["linkReferences"].values()
        for library, slots in source.items()
    ]
    return Artefact(build["abi"], build["bytecode"], libraries)


def address_of(section: str, name: str) -> str:
    """The address that the deployment table gives a contract on Ethereum."""
    return str(ETHEREUM[section][name]["address"])


def deploy_token(anvil: Anvil, symbol: str) -> Contract:
    """A mintable token at the real one's address, deployed unless it is there already."""
    artefact = compiled("StrictToken" if symbol == "USDT" else "ERC20")
    address = address_of("Tokens", symbol)
    if anvil.rpc("eth_getCode", address, "latest") == "0x":
        artefact.create(anvil, symbol, symbol, ETHEREUM["Tokens"][symbol]["decimals"], at=address)
    return artefact.attach(anvil, address)

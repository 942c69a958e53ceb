// Usage: node contracts/build.js OUT
// Fills OUT with the ABIs and codes of our contracts and of the protocols' published builds.

const path = require("node:path");
const { compile, write } = require("./artefacts.js");

// A local chain deploys Uniswap; Aave is only ever forked, so its ABIs suffice.
const DEPLOYED = {
  "@uniswap/v3-core": ["UniswapV3Factory", "UniswapV3Pool"],
  "@uniswap/v3-periphery": [
    "SwapRouter",
    "NonfungiblePositionManager",
    "NonfungibleTokenPositionDescriptor",
    "libraries/NFTDescriptor",
  ],
};
const CALLED = {
  "@aave/core-v3": [
    "protocol/pool/Pool",
    "protocol/pool/PoolConfigurator",
    "protocol/configuration/PoolAddressesProvider",
    "misc/AaveOracle",
  ],
  "@aave/periphery-v3": ["misc/WalletBalanceProvider", "misc/UiPoolDataProviderV3"],
};

/** The published builds of the contracts that `table` lists by package. */
function published(table) {
  return Object.entries(table).flatMap(([pkg, sources]) =>
    sources.map((source) =>
      require(`${pkg}/artifacts/contracts/${source}.sol/${path.basename(source)}.json`),
    ),
  );
}

/** `code` with each library slot spelt `__<Artefact>___…`, for the backend to fill. */
function nameLibraries(code, references) {
  for (const [library, slots] of Object.values(references).flatMap(Object.entries)) {
    for (const { start, length } of slots) {
      const at = "0x".length + 2 * start;
      const slot = `__${library}`.padEnd(2 * length, "_");
      code = code.slice(0, at) + slot + code.slice(at + slot.length);
    }
  }
  return code;
}

const out = process.argv[2];
if (!out) {
  console.error("usage: node contracts/build.js OUT");
  process.exit(2);
}

const artefacts = { ...compile(__dirname), Ether: { abi: [] } };
for (const build of published(DEPLOYED)) {
  artefacts[build.contractName] = {
    abi: build.abi,
    bytecode: nameLibraries(build.deployedBytecode, build.deployedLinkReferences),
    creationCode: nameLibraries(build.bytecode, build.linkReferences),
  };
}
for (const { contractName, abi } of published(CALLED)) {
  artefacts[contractName] = { abi };
}
write(out, artefacts);

// Compiles Solidity and writes artefacts in the layout of the package's data directory.
// An artefact is { abi, bytecode, creationCode }; either code may be absent.

const fs = require("node:fs");
const path = require("node:path");
const solc = require("solc");

// "SPDX license identifier not provided": licensing is the repository's business, not each file's.
const NO_LICENCE_WARNING = "1878";

/** The artefacts of the .sol files in `directory`, each holding the contract it is named after. */
function compile(directory) {
  const files = fs.readdirSync(directory).filter((file) => file.endsWith(".sol"));
  const source = (file) => ({ content: fs.readFileSync(path.join(directory, file), "utf8") });
  const input = {
    language: "Solidity",
    sources: Object.fromEntries(files.map((file) => [file, source(file)])),
    settings: {
      evmVersion: "paris", // Forks of older blocks and of other chains have no later opcodes.
      optimizer: { enabled: true },
      outputSelection: {
        "*": { "*": ["abi", "evm.bytecode.object", "evm.deployedBytecode.object"] },
      },
    },
  };
  const output = JSON.parse(solc.compile(JSON.stringify(input)));

  const problems = (output.errors ?? []).filter((error) => error.errorCode !== NO_LICENCE_WARNING);
  if (problems.length > 0) {
    throw new Error(problems.map((problem) => problem.formattedMessage).join(""));
  }
  return Object.fromEntries(
    files.map((file) => {
      const name = path.basename(file, ".sol");
      const { abi, evm } = output.contracts[file][name];
      const bytecode = `0x${evm.deployedBytecode.object}`;
      return [name, { abi, bytecode, creationCode: `0x${evm.bytecode.object}` }];
    }),
  );
}

/** Writes `artefacts`, a table by name, into the three trees under `directory`. */
function write(directory, artefacts) {
  const save = (tree, file, text) => {
    fs.mkdirSync(path.join(directory, tree), { recursive: true });
    fs.writeFileSync(path.join(directory, tree, file), `${text}\n`);
  };
  for (const [name, { abi, bytecode, creationCode }] of Object.entries(artefacts)) {
    save("abis", `${name}.json`, JSON.stringify(abi));
    if (bytecode) save("bytecodes", `${name}.bytecode`, bytecode);
    if (creationCode) save("creation_codes", `${name}.creationcode`, creationCode);
  }
}

module.exports = { compile, write };

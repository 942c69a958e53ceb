// Usage: node sandbox/build.js OUT
// Compiles the contracts that the sandbox deploys: the library's and its own.

const path = require("node:path");
const { compile, write } = require("../contracts/artefacts.js");

const out = process.argv[2];
if (!out) {
  console.error("usage: node sandbox/build.js OUT");
  process.exit(2);
}

for (const directory of ["../contracts", "contracts"]) {
  write(out, compile(path.join(__dirname, directory)));
}

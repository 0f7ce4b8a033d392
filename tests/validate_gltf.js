// Runs the Khronos glTF validator on each file named on the command line;
// prints every issue and exits 1 when any file has an error.
//   node tests/validate_gltf.js FILE.glb...
// The validator is looked for in build-tools/ (where .ci/run installs it),
// then as node usually looks.
'use strict';
const fs = require('fs');
const path = require('path');

const validator = require(require.resolve('gltf-validator', {
  paths: [path.join(__dirname, '..', 'build-tools'), ...module.paths],
}));

async function main(files) {
  if (files.length === 0) {
    console.error('usage: node validate_gltf.js FILE.glb...');
    return 1;
  }
  let failed = false;
  for (const file of files) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), { maxIssues: 100 });
    const { numErrors, numWarnings, numInfos, numHints, messages } = report.issues;
    console.log(`${file}: ${numErrors} errors, ${numWarnings} warnings, ${numInfos} infos, ${numHints} hints`);
    for (const m of messages) console.log(`  ${m.code} (severity ${m.severity}) at ${m.pointer || m.offset}: ${m.message}`);
    if (numErrors > 0) failed = true;
  }
  return failed ? 1 : 0;
}

main(process.argv.slice(2)).then(
  (status) => process.exit(status),
  (error) => {
    console.error(error);
    process.exit(1);
  });

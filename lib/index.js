// The package's entry: the built native module (TWPP_MODULE names another build of it).
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const built = path.join(__dirname, '..', 'build', 'tarnwick_impl.node');

// The module is built by the package's install script (scripts/build.sh). An npm that blocks a
// dependency's install scripts until the project approves them (npm 12 does), or an install with
// --ignore-scripts, leaves the package without it: that is said as such, with the commands that
// build it. A module that is there but fails to load keeps its own error.
function notBuilt(cause) {
  return new Error(
    `tarnwick-impl: the native module was not built (${built} is missing), because the package's ` +
      'install script did not run. To build it, run in the project: ' +
      '`npm install-scripts approve tarnwick-impl`, then `npm rebuild tarnwick-impl`.',
    { cause },
  );
}

const file = process.env.TWPP_MODULE ?? built;
try {
  module.exports = require(file);
} catch (error) {
  if (file === built && error.code === 'MODULE_NOT_FOUND' && !fs.existsSync(built)) throw notBuilt(error);
  throw error;
}

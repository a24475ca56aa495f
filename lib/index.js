// The package's entry: the built native module (TWPP_MODULE names another build of it).
'use strict';
const path = require('node:path');

module.exports = require(process.env.TWPP_MODULE ?? path.join(__dirname, '..', 'build', 'tarnwick_impl.node'));

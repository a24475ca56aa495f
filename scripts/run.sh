#!/usr/bin/env bash
# The main job: builds the module (alone) and runs scripts/main.mjs with it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh tarnwick_impl >/dev/null
export TWPP_MODULE="${TWPP_MODULE:-$PWD/build/tarnwick_impl.node}"
exec node scripts/main.mjs "$@"

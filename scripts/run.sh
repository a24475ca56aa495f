#!/usr/bin/env bash
# The main job: builds the module (alone) and runs scripts/main.mjs with it. Each step prints one
# line, the build its own progress too, so that a first run on a fresh machine (some minutes)
# shows that it is working and where it failed; a second run prints a few lines.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh tarnwick_impl
export TWPP_MODULE="${TWPP_MODULE:-$PWD/build/tarnwick_impl.node}"
exec node scripts/main.mjs "$@"

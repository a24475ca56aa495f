#!/usr/bin/env bash
# The main job: builds the module (alone) and runs scripts/main.mjs with it. Each step prints one
# line, the build its own progress too, so that a first run on a fresh machine (some minutes)
# shows that it is working and where it failed; a second run prints a few lines.
set -euo pipefail
cd "$(dirname "$0")/.."
# Setup's and the build's step lines and progress go to standard error with the rest of the
# progress: standard output holds what scripts/main.mjs prints of the query alone.
scripts/build.sh tarnwick_impl >&2
export TWPP_MODULE="${TWPP_MODULE:-$PWD/build/tarnwick_impl.node}"
exec node scripts/main.mjs "$@"

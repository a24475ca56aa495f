#!/usr/bin/env bash
# Builds and runs every test: the GoogleTest suites through ctest, then the JavaScript suites
# (the test cluster's own and the module's) through node's test runner.
# SANITIZE=address or SANITIZE=thread runs the same suites on an instrumented build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

sanitize=${SANITIZE:-}
case "$sanitize" in
  "") dir=${BUILD_DIR:-build} ;;
  address) dir=${BUILD_DIR:-build-asan} ;;
  thread) dir=${BUILD_DIR:-build-tsan} ;;
esac

status=0
ctest --test-dir "$dir" --output-on-failure -j "${JOBS:-$(nproc)}" || status=1

export TWPP_MODULE="$PWD/$dir/tarnwick_impl.node"
case "$sanitize" in
  address)
    export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
    export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" ;;
  thread)
    export LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" ;;
esac
mapfile -t js_tests < <(find tests -name '*.test.mjs' -not -path '*/node_modules/*' | sort)
if ((${#js_tests[@]})); then
  node --test --test-concurrency="${JOBS:-4}" "${js_tests[@]}" || status=1
fi
exit $status

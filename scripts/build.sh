#!/usr/bin/env bash
# Configures and builds. SANITIZE=address (ASan+UBSan) or SANITIZE=thread (TSan) selects an
# instrumented build in its own folder; BUILD_DIR overrides the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

sanitize=${SANITIZE:-}
case "$sanitize" in
  "") dir=${BUILD_DIR:-build} ;;
  address) dir=${BUILD_DIR:-build-asan} ;;
  thread) dir=${BUILD_DIR:-build-tsan} ;;
  *) echo "SANITIZE must be empty, address or thread" >&2; exit 2 ;;
esac

if [[ ! -f $dir/build.ninja ]]; then
  cmake -S . -B "$dir" -G Ninja -DTWPP_SANITIZE="$sanitize" >/dev/null
fi
jobs=${JOBS:-$(nproc)}
# Arguments name targets to build; none builds everything.
targets=()
((${#@})) && targets=(--target "$@")
cmake --build "$dir" -j "$jobs" "${targets[@]}"

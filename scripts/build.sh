#!/usr/bin/env bash
# Configures and builds. SANITIZE=address (ASan+UBSan) or SANITIZE=thread (TSan) selects an
# instrumented build in its own folder; BUILD_DIR overrides the folder. Arguments name targets to
# build; none builds everything in a checkout, the module alone under npm's install.
#
# npm's install of the package builds only the module: in a checkout (`npm install`, `npm ci`)
# into the developers' build folder; in a copy that npm unpacked into another project as an
# optimised build without debug information, of which only build/tarnwick_impl.node is kept.
#
# It prints one line per step ("tarnwick-impl: ..."), then the build's own progress; a build with
# nothing to do adds "ninja: no work to do.". Under npm's install, which shows a script's output
# only once it has failed, these go to the terminal when there is one.
# JOBS sets the number of compile jobs; by default scripts/jobs.sh chooses it from the cores and
# the memory available (about 2 GB a job).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${npm_lifecycle_event:-} == install ]] && { exec 3>/dev/tty; } 2>/dev/null; then
  exec 1>&3 2>&3
fi
exec 3>&-
step() { echo "tarnwick-impl: $*"; }

scripts/setup.sh

sanitize=${SANITIZE:-}
case "$sanitize" in
  "") dir=${BUILD_DIR:-build} ;;
  address) dir=${BUILD_DIR:-build-asan} ;;
  thread) dir=${BUILD_DIR:-build-tsan} ;;
  *) echo "SANITIZE must be empty, address or thread" >&2; exit 2 ;;
esac

packaged=0
[[ -e .git ]] || packaged=1
module_only=$packaged
case ${npm_lifecycle_event:-} in
  preinstall | install | postinstall) module_only=1 ;;
esac

options=(-DTWPP_SANITIZE="$sanitize")
if ((packaged)); then
  # Nothing in a fresh copy changes while it builds: the compiler cache may keep the hashes of the
  # files it read (the precompiled header, some 190 MB, is read again for every source).
  export CCACHE_INODECACHE=${CCACHE_INODECACHE:-true}
  options+=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
            -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTWPP_BUILD_TESTS=OFF -DTWPP_BUILD_BENCH=OFF)
elif ((!module_only)); then
  options+=(-DTWPP_BUILD_TESTS=ON -DTWPP_BUILD_BENCH=ON)
fi

# A new folder is configured; so is one that an install configured without the suites, once a
# developer or the test command asks for them.
configure=0
if [[ ! -f $dir/build.ninja ]]; then
  configure=1
elif ((!module_only)) && ! { grep -qx 'TWPP_BUILD_TESTS:BOOL=ON' "$dir/CMakeCache.txt" &&
                            grep -qx 'TWPP_BUILD_BENCH:BOOL=ON' "$dir/CMakeCache.txt"; }; then
  configure=1
fi
if ((configure)); then
  mkdir -p "$dir"
  log=$dir/configure.log
  step "configuring $dir (output in $log)"
  if ! cmake -S . -B "$dir" -G Ninja "${options[@]}" >"$log" 2>&1; then
    # The build's own account of what is missing, else the end of CMake's output.
    if grep -q '^tarnwick-impl: missing ' "$log"; then
      echo "tarnwick-impl: the native module cannot be built here; missing:" >&2
      sed -n 's/^tarnwick-impl: missing /  /p' "$log" >&2
    else
      tail -n 30 "$log" >&2
    fi
    echo "(the configuration's output: $PWD/$log)" >&2
    exit 1
  fi
fi

jobs=$(scripts/jobs.sh)
targets=()
if ((${#@})); then
  targets=(--target "$@")
elif ((module_only)); then
  targets=(--target tarnwick_impl)
fi
what="${*:-everything}"
((${#@} || !module_only)) || what=tarnwick_impl
step "building $what in $dir, $jobs jobs at once"
cmake --build "$dir" -j "$jobs" "${targets[@]}"

if ((packaged && ${#@} == 0)); then
  # The package needs the module alone; the object files would take hundreds of megabytes.
  mv "$dir/tarnwick_impl.node" "$dir.tarnwick_impl.node"
  rm -rf "$dir"
  mkdir "$dir"
  mv "$dir.tarnwick_impl.node" "$dir/tarnwick_impl.node"
  step "built $dir/tarnwick_impl.node"
fi

#!/usr/bin/env bash
# Builds and runs every test: that each header under core/ compiles on its own, the GoogleTest
# suites through ctest, then the JavaScript suites (the test cluster's own and the module's, the
# packed package's last) through node's test runner, then a few seconds of each fuzz target
# (scripts/fuzz.sh).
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
# Every C and C++ source follows .clang-format (scripts/check-format.sh --fix rewrites them).
scripts/check-format.sh || status=1

# Every header under core/ compiles on its own, without the precompiled header, and so do the
# command templates once instantiated (tests/header_check); every failure is listed. The plain
# build checks it once.
if [[ -z $sanitize ]]; then
  cmake --build "$dir" -j "$(scripts/jobs.sh)" --target twpp_header_check -- -k 0 || status=1
fi

# No test can keep the run waiting. Each GoogleTest has a bound of its own (tests/CMakeLists.txt):
# past it ctest ends it, names it as timed out, and the run fails. Node's --test-timeout bounds each
# JavaScript file (and each test in it): a file past it, hung or kept alive by a handle left open
# after its tests, is killed and fails the run. Over that, each command runs under the watchdog
# (run_bounded), for what the runner itself could still wait on. The bounds are far above a
# healthy run (the slowest file takes seconds), also under a sanitizer, 5 to 20 times slower; the
# package test, which builds the module, has its own.
if [[ -z $sanitize ]]; then
  file_minutes=10 command_minutes=20
else
  file_minutes=30 command_minutes=60
fi
package_minutes=45

# run_bounded MINUTES NAME COMMAND...: the command runs under the watchdog (tests/watchdog), which
# ends everything it started and fails the run when it had to end anything: what is left running
# by a process that has ended (the test clusters, test scripts and npm build of a test file that
# node's runner stopped at its bound, in a session of their own or not) once it has run on for a
# few seconds, and what is left when the command ends (SIGTERM, SIGKILL a few seconds later);
# past MINUTES it says that NAME was stopped, sends SIGTERM to the command and everything under it
# (node's test runner then reports the tests it ends), SIGKILL up to 30 s later, and fails. A
# process that not even SIGKILL ends within seconds is named, and fails the run. The watchdog
# stays in the terminal's process group, so that an interrupt from the terminal still reaches the
# command, and leaves a signal ignored that was ignored when it started (as under nohup).
run_bounded() {
  local minutes=$1 name=$2
  shift 2
  "$dir/twpp_watchdog" $((minutes * 60)) "$name" "$@"
}

run_bounded "$command_minutes" "the GoogleTest suites" \
  ctest --test-dir "$dir" --output-on-failure -j "${JOBS:-$(nproc)}" || status=1

# The test cluster's own suites run none of the module's code; the module's suites load the
# module built above, under a sanitizer with its runtime preloaded into node. Under ASan leak
# detection is on: the scripts the tests start inherit it, and a leak fails the test through the
# script's exit status; only V8's own blocks left at exit are suppressed.
# list_tests ARRAY FIND-ARGUMENTS...: the test files that find lists, sorted, into ARRAY. A listing
# that fails, or that finds none, fails the run rather than skip its suites.
list_tests() {
  local -n files=$1
  shift
  local listing
  if ! listing=$(find "$@" | sort) || [[ -z $listing ]]; then
    echo "scripts/test.sh: no test files listed by: find $*" >&2
    status=1
    files=()
    return
  fi
  mapfile -t files <<<"$listing"
}
list_tests cluster_tests tests/cluster -name '*.test.mjs'
list_tests module_tests tests -name '*.test.mjs' -not -path 'tests/cluster/*' -not -path tests/js/package.test.mjs

if ((${#cluster_tests[@]})); then
  run_bounded "$command_minutes" "the test cluster's suites" \
    node --test --test-concurrency="${JOBS:-4}" --test-timeout=$((file_minutes * 60000)) "${cluster_tests[@]}" || status=1
fi

export TWPP_MODULE="$PWD/$dir/tarnwick_impl.node"
# the watchdog's own test runs the one built here
export TWPP_WATCHDOG="$PWD/$dir/twpp_watchdog"
preload=()
case "$sanitize" in
  address)
    preload=(env "TWPP_SANITIZER=address"
             "LD_PRELOAD=$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
             "ASAN_OPTIONS=detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
             "LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/node-lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}") ;;
  thread)
    preload=(env "TWPP_SANITIZER=thread" "LD_PRELOAD=$(g++ -print-file-name=libtsan.so)"
             "TSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/node-tsan.supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}") ;;
esac
if ((${#module_tests[@]})); then
  run_bounded "$command_minutes" "the module's suites" "${preload[@]}" \
    node --test --test-concurrency="${JOBS:-4}" --test-timeout=$((file_minutes * 60000)) "${module_tests[@]}" || status=1
fi
# The package as npm users install it: packed, installed into a project of its own (which builds
# the module again there) and queried from it. Alone, so that its build slows no timed suite.
run_bounded $((package_minutes + 5)) "the package test" "${preload[@]}" \
  node --test --test-timeout=$((package_minutes * 60000)) tests/js/package.test.mjs || status=1

# A few seconds of each fuzz target; it has its own clang build with ASan and UBSan, so the
# sanitizer runs above do not repeat it.
if [[ -z $sanitize ]]; then
  scripts/fuzz.sh || status=1
fi
exit $status

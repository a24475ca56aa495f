#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a few seconds over a
# fresh copy of its seeds. Usage: scripts/fuzz.sh [seconds] [targets...] (default 5 s, all
# targets, by name without "_fuzz"). Fails when a target fails; the crashing input is kept in
# build-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

seconds=5
if (($#)) && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
dir=build-fuzz
# The precompiled header is cacheable once ccache may ignore its time stamps.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
if [[ ! -f $dir/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DTWPP_FUZZ=ON -DTWPP_BUILD_TESTS=OFF \
    -DTWPP_BUILD_BENCH=OFF >/dev/null
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in tests/fuzz/*_fuzz.cxx; do
    name=$(basename "$source" .cxx)
    targets+=("${name%_fuzz}")
  done
fi
build_targets=()
for target in "${targets[@]}"; do
  if [[ ! -f tests/fuzz/${target}_fuzz.cxx ]]; then
    echo "fuzz: no target $target" >&2
    exit 2
  fi
  build_targets+=("${target}_fuzz")
done
cmake --build "$dir" -j "$(scripts/jobs.sh)" --target "${build_targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target over a fresh copy of its seeds; its log and verdict go to $work.
run_target() {
  local target=$1 corpus=$work/$1 log=$work/$1.log
  mkdir -p "$corpus" "$dir/findings/$target"
  cp tests/fuzz/seeds/"$target"/* "$corpus"/
  # No leak check (the libraries' static state is not a leak); a slow input fails.
  if ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/$target/" "$corpus" >"$log" 2>&1; then
    touch "$work/$target.passed"
  fi
}

# The targets run side by side, as many at a time as the build may use cores.
parallel=${JOBS:-$(nproc)}
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do
    wait -n || true
  done
  run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  log=$work/$target.log
  if [[ -f $work/$target.passed ]]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target passed (${runs:-?} inputs in ${seconds} s)"
  else
    echo "fuzz: $target FAILED" >&2
    tail -n 40 "$log" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
((failed == 0))

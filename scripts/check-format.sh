#!/usr/bin/env bash
# Checks that every tracked C and C++ source follows .clang-format; with --fix, rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
# a listing that fails, or finds nothing, fails the check rather than pass it
if ! listing=$(git ls-files '*.cxx' '*.hxx' '*.cpp' '*.hpp' '*.cc' '*.h' '*.c') || [[ -z $listing ]]; then
  echo "check-format: git ls-files listed no C or C++ source" >&2
  exit 1
fi
mapfile -t files <<<"$listing"
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run -Werror "${files[@]}" 2>"$report"; then
  grep -E '^[^ ].*: (error|warning):' "$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
  echo "check-format: run scripts/check-format.sh --fix" >&2
  exit 1
fi

#!/usr/bin/env bash
# Prints how many compile jobs to run at once: JOBS when it is set, else no more than the cores
# and no more than the memory available now allows at about 2 GB a job (a test unit takes up to
# 1.8 GB to compile), and at least one. A memory limit of the process's cgroup counts as well.
set -euo pipefail
if [[ -n ${JOBS:-} ]]; then
  echo "$JOBS"
  exit 0
fi
per_job_kb=$((2 * 1024 * 1024))
jobs=$(nproc 2>/dev/null || echo 1)
available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
if [[ -r /sys/fs/cgroup/memory.max && -r /sys/fs/cgroup/memory.current ]]; then
  limit=$(</sys/fs/cgroup/memory.max)
  if [[ $limit =~ ^[0-9]+$ ]]; then
    left_kb=$(((limit - $(</sys/fs/cgroup/memory.current)) / 1024))
    if [[ -z $available_kb ]] || ((left_kb < available_kb)); then
      available_kb=$left_kb
    fi
  fi
fi
if [[ -n $available_kb ]] && ((available_kb / per_job_kb < jobs)); then
  jobs=$((available_kb / per_job_kb))
fi
((jobs >= 1)) || jobs=1
echo "$jobs"

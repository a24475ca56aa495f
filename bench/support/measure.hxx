#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::bench {
class native_server;

// What one side of a comparison (the client or the bare reference) did across a benchmark run.
struct tally
{
  std::int64_t ops{ 0 };
  double wall_seconds{ 0 };
  std::int64_t cpu_ns{ 0 };
  std::uint64_t allocations{ 0 };
  // CPU time of the server meanwhile: divided by the wall time, how many cores it kept busy
  std::int64_t excluded_cpu_ns{ 0 };
  bool with_server{ false };
  // the rate of each stretch, in the order they ran
  std::vector<double> stretch_rates{};
  // nanoseconds from each operation's start to its completion, where the side records them
  std::vector<std::int64_t> latencies_ns{};
};

// Measures one stretch of work: wall time, process CPU time and allocations. CPU time of the
// bench server's threads is left out, so the figure is what the measured side spent.
class stretch
{
public:
  explicit stretch(const native_server* server = nullptr);

  // Adds the stretch to `into` and returns its wall time in seconds.
  double finish(tally& into, std::int64_t ops) const;

private:
  [[nodiscard]] std::int64_t excluded_now() const;

  const native_server* server_;
  std::int64_t wall_start_;
  std::int64_t process_start_;
  std::int64_t excluded_start_;
  std::uint64_t allocations_start_;
};

// Prints the client's and the bare reference's rate, CPU time and allocations per operation,
// the ratio of the rates (client / bare, 1.0 means as fast as the reference), and how many
// cores the server kept busy during each (server_load, bare_server_load).
//
// The ratio is the median over the pairs of stretches that ran back to back (the client's i-th
// beside the reference's i-th): on a shared machine a stretch that another process preempted for
// a few milliseconds is an outlier of one pair, where in the totals it moves the result of the
// whole run. ratio_of_totals is the ratio of the rates over all stretches, pairs the number of
// pairs, and ratio_low and ratio_high the lowest and highest pair.
//
// Where a side recorded latencies, p50_us and p99_us (bare_p50_us, bare_p99_us) are their median
// and 99th percentile in microseconds.
void
report(benchmark::State& state, const tally& client, const tally& bare);

// A further reference beside the one report() gave: <name>_ops_per_s, <name>_cpu_ns_per_op and
// ratio_<name> (client / reference, the median over the pairs of stretches, as ratio).
void
report_beside(benchmark::State& state, const tally& client, const tally& reference, const std::string& name);

// Wall time per operation of both sides: ns_per_op, <reference>_ns_per_op and x_<reference>, the
// measured time over the reference's (1.0 means no slower).
void
report_ns_per_op(benchmark::State& state, const tally& measured, const tally& reference, const std::string& name);
} // namespace tarnwick::bench

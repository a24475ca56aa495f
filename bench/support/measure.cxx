/*
 * Turns clock and counter readings into benchmark counters. A stretch takes its readings when
 * constructed, and finish() adds the differences to a tally, which sums over many stretches. The
 * report functions then derive rates, costs per operation and ratios from two tallies. report()
 * and report_beside() pair the stretches of both sides by index, so the two sides must finish
 * theirs in matching order.
 */
#include "bench/support/measure.hxx"

#include "bench/support/allocation_counter.hxx"
#include "bench/support/native_server.hxx"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick::bench {
namespace {
std::int64_t
clock_ns(clockid_t clock)
{
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t
wall_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}

double
per_op(double total, std::int64_t ops)
{
  return ops > 0 ? total / static_cast<double>(ops) : 0.0;
}

double
rate(const tally& t)
{
  return t.wall_seconds > 0 ? static_cast<double>(t.ops) / t.wall_seconds : 0.0;
}

// The median, lowest and highest of the pairwise ratios; no pairs when the two ran different numbers
// of stretches.
struct pair_ratios
{
  double median{ 0 };
  double low{ 0 };
  double high{ 0 };
  std::size_t pairs{ 0 };
};

pair_ratios
ratios_of_pairs(const tally& client, const tally& bare)
{
  pair_ratios result{};
  // Leaves `pairs` at 0, which makes the callers fall back to the ratio of the total rates.
  if (client.stretch_rates.size() != bare.stretch_rates.size()) {
    return result;
  }
  std::vector<double> ratios;
  ratios.reserve(client.stretch_rates.size());
  for (std::size_t i = 0; i < client.stretch_rates.size(); ++i) {
    // A pair whose reference rate is 0 has no ratio and is left out, so `pairs` can be lower than
    // the number of stretches.
    if (bare.stretch_rates[i] > 0) {
      ratios.push_back(client.stretch_rates[i] / bare.stretch_rates[i]);
    }
  }
  if (ratios.empty()) {
    return result;
  }
  std::sort(ratios.begin(), ratios.end());
  const auto n = ratios.size();
  // With 0.8, 0.9, 1.0 and 1.2 the median is (0.9 + 1.0) / 2 = 0.95; with three ratios it is the
  // one at index 1.
  result.median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  result.low = ratios.front();
  result.high = ratios.back();
  result.pairs = n;
  return result;
}

// The `fraction` quantile of `samples` in microseconds (the samples are reordered).
double
quantile_us(std::vector<std::int64_t>& samples, double fraction)
{
  // `samples` must not be empty, or size() - 1 wraps around. The index is rounded down: for 200
  // samples and 0.99, 0.99 * 199 = 197.01 selects index 197.
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return static_cast<double>(samples[at]) / 1e3;
}

void
report_latencies(benchmark::State& state, const tally& t, const std::string& prefix)
{
  if (t.latencies_ns.empty()) {
    return;
  }
  // Works on a copy because quantile_us reorders its input and the tally is const; the second call
  // does not mind the order the first one left.
  auto samples = t.latencies_ns;
  state.counters[prefix + "p50_us"] = quantile_us(samples, 0.50);
  state.counters[prefix + "p99_us"] = quantile_us(samples, 0.99);
}

double
server_load(const tally& t)
{
  // Server CPU seconds per wall second: 3e9 ns over 2 s gives 1.5 cores.
  return t.wall_seconds > 0 ? static_cast<double>(t.excluded_cpu_ns) / 1e9 / t.wall_seconds : 0.0;
}
} // namespace

// Members are initialised in the order the class declares them, so `server_` has to stay ahead of
// `excluded_start_`, whose excluded_now() call reads it.
stretch::stretch(const native_server* server)
  : server_{ server }
  , wall_start_{ wall_ns() }
  , process_start_{ clock_ns(CLOCK_PROCESS_CPUTIME_ID) }
  , excluded_start_{ excluded_now() }
  , allocations_start_{ allocation_count() }
{
}

std::int64_t
stretch::excluded_now() const
{
  return server_ == nullptr ? 0 : server_->cpu_ns();
}

double
stretch::finish(tally& into, std::int64_t ops) const
{
  // Read before anything below can allocate, so that growing `stretch_rates` is not charged to the
  // measured side.
  const auto allocations = allocation_count() - allocations_start_;
  const auto excluded = excluded_now() - excluded_start_;
  const auto process = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - process_start_;
  const double seconds = static_cast<double>(wall_ns() - wall_start_) / 1e9;
  into.ops += ops;
  into.wall_seconds += seconds;
  // The process clock covers all threads, the server's included: 5 ms of process time with 2 ms in
  // the server counts as 3 ms.
  into.cpu_ns += process - excluded;
  into.excluded_cpu_ns += excluded;
  into.with_server = server_ != nullptr;
  into.allocations += allocations;
  // A rate is pushed even when no time passed, so that index i keeps naming the same stretch on
  // both sides.
  into.stretch_rates.push_back(seconds > 0 ? static_cast<double>(ops) / seconds : 0.0);
  return seconds;
}

void
report(benchmark::State& state, const tally& client, const tally& bare)
{
  const double client_rate = rate(client);
  const double bare_rate = rate(bare);
  state.counters["ops_per_s"] = client_rate;
  state.counters["bare_ops_per_s"] = bare_rate;
  const double ratio_of_totals = bare_rate > 0 ? client_rate / bare_rate : 0.0;
  const auto pairs = ratios_of_pairs(client, bare);
  // The median needs at least one usable pair; without one the totals decide, for example 200
  // against 400 operations per second gives 0.5.
  state.counters["ratio"] = pairs.pairs > 0 ? pairs.median : ratio_of_totals;
  state.counters["ratio_of_totals"] = ratio_of_totals;
  state.counters["pairs"] = static_cast<double>(pairs.pairs);
  state.counters["ratio_low"] = pairs.low;
  state.counters["ratio_high"] = pairs.high;
  state.counters["cpu_ns_per_op"] = per_op(static_cast<double>(client.cpu_ns), client.ops);
  state.counters["bare_cpu_ns_per_op"] = per_op(static_cast<double>(bare.cpu_ns), bare.ops);
  state.counters["allocs_per_op"] = per_op(static_cast<double>(client.allocations), client.ops);
  state.counters["bare_allocs_per_op"] = per_op(static_cast<double>(bare.allocations), bare.ops);
  if (client.with_server) {
    state.counters["server_load"] = server_load(client);
  }
  if (bare.with_server) {
    state.counters["bare_server_load"] = server_load(bare);
  }
  report_latencies(state, client, "");
  report_latencies(state, bare, "bare_");
}

void
report_beside(benchmark::State& state, const tally& client, const tally& reference, const std::string& name)
{
  const double client_rate = rate(client);
  const double reference_rate = rate(reference);
  state.counters[name + "_ops_per_s"] = reference_rate;
  state.counters[name + "_cpu_ns_per_op"] = per_op(static_cast<double>(reference.cpu_ns), reference.ops);
  const auto pairs = ratios_of_pairs(client, reference);
  state.counters["ratio_" + name] =
    pairs.pairs > 0 ? pairs.median : (reference_rate > 0 ? client_rate / reference_rate : 0.0);
}

void
report_ns_per_op(benchmark::State& state, const tally& measured, const tally& reference, const std::string& name)
{
  state.counters["ns_per_op"] = 1e9 * per_op(measured.wall_seconds, measured.ops);
  state.counters[name + "_ns_per_op"] = 1e9 * per_op(reference.wall_seconds, reference.ops);
  // Divides total times, not times per operation, so it matches the two figures above only when
  // both sides ran equally many operations.
  state.counters["x_" + name] = reference.wall_seconds > 0 ? measured.wall_seconds / reference.wall_seconds : 0.0;
}
} // namespace tarnwick::bench

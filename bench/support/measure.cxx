#include "bench/support/measure.hxx"

#include "bench/support/allocation_counter.hxx"
#include "bench/support/native_server.hxx"

#include <chrono>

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

double
server_load(const tally& t)
{
  return t.wall_seconds > 0 ? static_cast<double>(t.excluded_cpu_ns) / 1e9 / t.wall_seconds : 0.0;
}
} // namespace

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
  const auto allocations = allocation_count() - allocations_start_;
  const auto excluded = excluded_now() - excluded_start_;
  const auto process = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - process_start_;
  const double seconds = static_cast<double>(wall_ns() - wall_start_) / 1e9;
  into.ops += ops;
  into.wall_seconds += seconds;
  into.cpu_ns += process - excluded;
  into.excluded_cpu_ns += excluded;
  into.with_server = server_ != nullptr;
  into.allocations += allocations;
  return seconds;
}

void
report(benchmark::State& state, const tally& client, const tally& bare)
{
  const double client_rate = rate(client);
  const double bare_rate = rate(bare);
  state.counters["ops_per_s"] = client_rate;
  state.counters["bare_ops_per_s"] = bare_rate;
  state.counters["ratio"] = bare_rate > 0 ? client_rate / bare_rate : 0.0;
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
}
} // namespace tarnwick::bench

// Gets per second and their p50/p99 latency with 1, 64 and 1024 in flight, against the bench's
// native epoll server, beside a bare socket loop sending the same GET frames at the same depth to
// the same server. Every iteration runs a stretch of each; the counters give both rates, their
// ratio (client / bare, the median over the iterations), the latencies of both, and CPU time and
// allocations per get (the server's threads left out).
//
// `gets` goes through the caller's entry, `cluster::execute` of a get on an open bucket (bucket
// lookup, key mapping, session lookup, then the command), with the cluster's default options.
// `gets_without_observability` does the same with tracing and metrics turned off, and
// `gets_command_template` hands the same request to the command template over a manager that
// holds one session and looks nothing up: the differences tell what the default tracer and meter
// cost, and what the cluster and the bucket add beyond them. Upserts are measured the same way in
// kv_upsert.cxx.

#include "bench/support/kv_cluster_fixture.hxx"
#include "bench/support/kv_frames.hxx"
#include "bench/support/kv_request_chain.hxx"
#include "bench/support/kv_session_fixture.hxx"

#include "core/best_effort_retry_strategy.hxx"
#include "core/cluster_execute.hxx"
#include "core/cluster_options.hxx"
#include "core/io/mcbp_command.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/operations/document_get.hxx"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace {
using namespace tarnwick::core;

constexpr std::chrono::milliseconds get_timeout{ 10'000 };

operations::get_request
bench_get()
{
  operations::get_request request{};
  request.id = tarnwick::bench::bench_document_id();
  request.timeout = get_timeout;
  return request;
}

// The frame the client sends for bench_get(), for the bare loop; partition 0 is the one partition
// of the server's map.
std::vector<std::byte>
bench_get_frame()
{
  auto request = bench_get();
  request.id.collection_uid(0);
  return tarnwick::bench::client_frame(request);
}

bool
succeeded(const operations::get_response& response)
{
  return !response.ctx.ec() && response.value.size() == sizeof(tarnwick::bench::default_document) - 1;
}

// 1, 64 and 1024 gets in flight, each timed by its stretches.
void
at_each_depth(benchmark::internal::Benchmark* b)
{
  b->ArgName("in_flight")->Arg(1)->Arg(64)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
}

template<typename Execute>
void
measure_gets(benchmark::State& state, const tarnwick::bench::native_server& server, Execute execute)
{
  tarnwick::bench::measure_requests(state, server, bench_get_frame(), bench_get, std::move(execute), succeeded);
}

void
measure_cluster_gets(benchmark::State& state, tarnwick::bench::kv_cluster_fixture& f)
{
  measure_gets(state, f.server, [&f](operations::get_request&& request, auto&& handler) {
    f.cluster.execute(std::move(request), std::forward<decltype(handler)>(handler));
  });
}

void
gets(benchmark::State& state)
{
  static tarnwick::bench::kv_cluster_fixture f{};
  measure_cluster_gets(state, f);
}

BENCHMARK(gets)->Apply(at_each_depth);

cluster_options
without_observability()
{
  cluster_options options{};
  options.enable_tracing = false;
  options.enable_metrics = false;
  options.enable_app_telemetry = false;
  return options;
}

void
gets_without_observability(benchmark::State& state)
{
  static tarnwick::bench::kv_cluster_fixture f{ without_observability() };
  measure_cluster_gets(state, f);
}

BENCHMARK(gets_without_observability)->Apply(at_each_depth);

// Hands every command to its one session, as a bucket with a one-node map does once open, with
// none of the bucket's lookups, spans or metrics.
class one_session_manager
{
public:
  explicit one_session_manager(io::mcbp_session session)
    : session_{ std::move(session) }
  {
  }

  [[nodiscard]] const std::string& client_id() const { return client_id_; }
  [[nodiscard]] bool is_closed() const { return false; }
  [[nodiscard]] std::shared_ptr<tarnwick::retry_strategy> default_retry_strategy() const { return strategy_; }
  [[nodiscard]] std::shared_ptr<tracing::tracer_wrapper> tracer() const { return nullptr; }
  [[nodiscard]] std::shared_ptr<metrics::meter_wrapper> meter() const { return nullptr; }
  [[nodiscard]] std::shared_ptr<tarnwick::core::app_telemetry_meter> app_telemetry_meter() const { return nullptr; }
  void fetch_config() {}

  template<typename Command>
  void map_and_send(const std::shared_ptr<Command>& command)
  {
    const auto info = session_.info();
    command->last_dispatched_to = info->bootstrap_address;
    command->last_dispatched_from = info->local_address;
    command->send_to(session_);
  }

private:
  std::string client_id_{ "bench" };
  std::shared_ptr<tarnwick::retry_strategy> strategy_{ tarnwick::make_best_effort_retry_strategy(
    tarnwick::exponential_backoff_calculator(std::chrono::milliseconds(1), std::chrono::milliseconds(500), 2.0)) };
  io::mcbp_session session_;
};

struct session_fixture
{
  tarnwick::bench::kv_session_fixture kv{};
  std::shared_ptr<one_session_manager> manager{ std::make_shared<one_session_manager>(kv.session) };
};

session_fixture&
shared_session_fixture()
{
  static session_fixture f{};
  return f;
}

void
gets_command_template(benchmark::State& state)
{
  auto& f = shared_session_fixture();
  measure_gets(state, f.kv.server, [&f](operations::get_request&& request, auto&& handler) {
    operations::launch(
      f.kv.io.ctx, f.manager, std::move(request), get_timeout, std::forward<decltype(handler)>(handler));
  });
}

BENCHMARK(gets_command_template)->Apply(at_each_depth);
} // namespace

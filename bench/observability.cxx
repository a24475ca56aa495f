// What tracing and metrics cost one operation: a span started, tagged and ended through the
// tracer wrapper and one latency recorded through the meter wrapper, as every command does. The
// threshold logging tracer with the logging meter (what the cluster uses by default) is measured
// beside the no-op tracer and meter in the same run: ns_per_op against noop_ns_per_op, and
// x_noop their ratio. Arg 0: spans under the threshold (the common case); arg 1: every span over
// it, so each one is summarised into the bounded report queue.

#include "bench/support/measure.hxx"

#include "core/metrics/logging_meter.hxx"
#include "core/metrics/meter_wrapper.hxx"
#include "core/metrics/noop_meter.hxx"
#include "core/tracing/noop_tracer.hxx"
#include "core/tracing/threshold_logging_tracer.hxx"
#include "core/tracing/tracer_wrapper.hxx"

#include <asio/io_context.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace {
using namespace tarnwick::core;
using namespace std::chrono_literals;

struct observers
{
  std::shared_ptr<tracing::tracer_wrapper> tracer;
  std::shared_ptr<metrics::meter_wrapper> meter;
};

// One key-value get as the command family traces and measures it.
void
traced_operation(const observers& o)
{
  const auto start = std::chrono::steady_clock::now();
  auto span = o.tracer->start_span("tw.get", nullptr);
  if (span->uses_tags()) {
    span->add_tag("tw.service", "kv");
    span->add_tag("db.instance", "default");
    span->add_tag("tw.operation_id", "0x1f");
    span->add_tag("tw.server_duration", std::uint64_t{ 12 });
  }
  span->end();
  metrics::metric_attributes attributes{ service_type::kv, "get", {} };
  attributes.bucket_name = "default";
  attributes.scope_name = "_default";
  attributes.collection_name = "_default";
  o.meter->record_value(std::move(attributes), start);
  benchmark::DoNotOptimize(span.get());
}

void
BM_SpanAndRecordBesideNoop(benchmark::State& state)
{
  asio::io_context ctx;
  tracing::threshold_logging_options options{};
  if (state.range(0) == 1) {
    // below any duration, even one shorter than a microsecond
    options.key_value_threshold = -1ms;
  }
  // the report timers never fire: the context does not run
  const observers logging{
    tracing::tracer_wrapper::create(std::make_shared<tracing::threshold_logging_tracer>(ctx, options)),
    metrics::meter_wrapper::create(std::make_shared<metrics::logging_meter>(ctx, 600'000ms)),
  };
  const observers noop{
    tracing::tracer_wrapper::create(std::make_shared<tracing::noop_tracer>()),
    metrics::meter_wrapper::create(std::make_shared<metrics::noop_meter>()),
  };
  logging.tracer->start();
  logging.meter->start();

  tarnwick::bench::tally measured{};
  const tarnwick::bench::stretch measured_stretch{};
  for (auto _ : state) {
    traced_operation(logging);
  }
  const auto operations = static_cast<std::int64_t>(state.iterations());
  measured_stretch.finish(measured, operations);

  tarnwick::bench::tally reference{};
  const tarnwick::bench::stretch reference_stretch{};
  for (std::int64_t i = 0; i < operations; ++i) {
    traced_operation(noop);
  }
  reference_stretch.finish(reference, operations);

  logging.tracer->stop();
  logging.meter->stop();
  tarnwick::bench::report(state, measured, reference);
  tarnwick::bench::report_ns_per_op(state, measured, reference, "noop");
}
BENCHMARK(BM_SpanAndRecordBesideNoop)->Arg(0)->Arg(1);
} // namespace

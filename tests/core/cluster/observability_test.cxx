/*
 * Opens clusters with threshold reporting and metrics set up, records one or two key-value spans
 * and one metric value by hand, and reads the JSON reports back from the captured log. Both tests
 * take the tracer and the meter from the cluster's session manager, so no real key-value operation
 * is needed. The first test shortens the emit intervals and waits for the reports to come by
 * themselves; the second leaves the intervals long and counts lines after the close. In both, the
 * log capture is made before the cluster runner and so outlives it.
 */
#include "cluster_harness.hxx"

#include "core/io/http_session_manager.hxx"
#include "core/metrics/meter_wrapper.hxx"
#include "core/tracing/threshold_logging_span.hxx"
#include "core/tracing/tracer_wrapper.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test;
using namespace tarnwick::test::cluster;
using namespace std::chrono_literals;

class ClusterObservabilityTest : public cluster_test
{};

struct observers
{
  std::shared_ptr<core::tracing::tracer_wrapper> tracer;
  std::shared_ptr<core::metrics::meter_wrapper> meter;
};

observers
observers_of(cluster_runner& runner)
{
  // A failure here is only recorded, since gtest's fatal assertions cannot be used in a function
  // that returns a value. The callers assert on both pointers instead, which stops the test when
  // the manager was null.
  auto [ec, manager] = runner.cluster().http_session_manager();
  EXPECT_FALSE(ec);
  if (!manager) {
    return {};
  }
  return { manager->tracer(), manager->meter() };
}

// A key-value span that lasts at least a few microseconds: over a threshold of zero.
std::shared_ptr<tarnwick::tracing::request_span>
run_kv_span(core::tracing::tracer_wrapper& tracer, const std::string& name, const std::string& opaque, bool orphan)
{
  auto span = tracer.start_span(name, nullptr);
  span->add_tag("tw.service", "kv");
  span->add_tag("tw.operation_id", opaque);
  // The tag has to be on the span before it ends. The first test expects the span with this tag in
  // the orphan report and the one without it in the threshold report, each with a count of 1.
  if (orphan) {
    span->add_tag("tw.orphan", "canceled");
  }
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < 5us) {
  }
  span->end();
  return span;
}

core::cluster_options
reporting_options()
{
  auto options = test_options();
  options.tracing_options.orphaned_emit_interval = 20ms;
  options.tracing_options.threshold_emit_interval = 20ms;
  options.tracing_options.key_value_threshold = 0ms;
  // 20 ms is zero whole seconds, which is why the metrics line is expected to say
  // "emit_interval_s":0.
  options.metrics_emit_interval = 20ms;
  return options;
}

TEST_F(ClusterObservabilityTest, OpenClusterReportsSlowOrphanedAndMeasuredOperationsEachInterval)
{
  log_capture log;
  cluster_runner runner;
  ASSERT_EQ(runner.open(origin_of(*cluster_, { 0 }, reporting_options())), std::error_code{});
  ASSERT_TRUE(http::eventually([&]() { return runner.configured(); }));
  {
    auto [tracer, meter] = observers_of(runner);
    ASSERT_TRUE(tracer && meter);
    run_kv_span(*tracer, "tw.get", "0x2a", false);
    run_kv_span(*tracer, "tw.remove", "0x2b", true);
    meter->record_value({ core::service_type::kv, "get", {} }, std::chrono::steady_clock::now());
  }

  // The expected text stops before the duration's value, which differs from run to run.
  EXPECT_TRUE(log.wait_for(R"(Operations over threshold: {"count":1,"service":"kv","top":[{"last_operation_id":"0x2a",)"
                           R"("last_server_duration_us":0,"operation_name":"tw.get","total_duration_us":)",
                           1,
                           30s));
  EXPECT_TRUE(log.wait_for(R"(Orphan responses observed: {"count":1,"top":[{"last_operation_id":"0x2b",)"
                           R"("last_server_duration_us":0,"operation_name":"tw.remove","total_duration_us":)",
                           1,
                           30s));
  EXPECT_TRUE(
    log.wait_for(R"(Metrics: {"meta":{"emit_interval_s":0},"operations":{"kv":{"get":{"percentiles_us":{)", 1, 30s));
  // a report may come between the recorder's creation and the recording: then the next one has it
  EXPECT_TRUE(log.wait_for(R"("total_count":1}}}})", 1, 30s));
  EXPECT_TRUE(runner.close_and_wait());
}

TEST_F(ClusterObservabilityTest, SwitchesChooseTheObserversAndCloseReportsWhatIsLeft)
{
  struct switch_case
  {
    const char* what;
    bool tracing;
    bool metrics;
  };
  for (const auto& c : { switch_case{ "both on", true, true },
                         switch_case{ "tracing only", true, false },
                         switch_case{ "metrics only", false, true },
                         switch_case{ "both off", false, false } }) {
    SCOPED_TRACE(c.what);
    log_capture log;
    cluster_runner runner;
    auto options = test_options();
    options.enable_tracing = c.tracing;
    options.enable_metrics = c.metrics;
    options.tracing_options.key_value_threshold = 0ms;
    ASSERT_EQ(runner.open(origin_of(*cluster_, { 0 }, options)), std::error_code{});
    {
      // The scope lets go of the tracer, the meter and the span before the close, so the test
      // itself does not keep them alive past it.
      auto [tracer, meter] = observers_of(runner);
      // Both wrappers are there in every row, also with both switches off; the switches show only
      // in the kind of span and in the reports.
      ASSERT_TRUE(tracer && meter);
      auto span = run_kv_span(*tracer, "tw.get", "0x01", false);
      EXPECT_EQ(span->uses_tags(), c.tracing);
      EXPECT_EQ(std::dynamic_pointer_cast<core::tracing::threshold_logging_span>(span) != nullptr, c.tracing);
      meter->record_value({ core::service_type::kv, "get", {} }, std::chrono::steady_clock::now());
    }
    // the default intervals are far away: what the lines show was reported when close dropped them
    ASSERT_TRUE(runner.close_and_wait());
    // Exactly one line is expected for a switch that is on and none for one that is off, so a
    // report written twice fails as well.
    EXPECT_EQ(count_lines(log, R"(Operations over threshold: {"count":1,"service":"kv")"), c.tracing ? 1U : 0U);
    EXPECT_EQ(count_lines(log, R"(Metrics: {"meta":{"emit_interval_s":600},"operations":{"kv":{"get":)"),
              c.metrics ? 1U : 0U);
  }
}
} // namespace

// What a read reports besides its response: its span, under the request's parent span, with the
// tags of where it went, and one latency on the meter under the operation's name.

#include "reads_harness.hxx"

#include "tests/core/app_telemetry/prometheus_text.hxx"
#include "tests/core/tracing/recording_observers.hxx"

#include "core/bucket.hxx"
#include "core/error_codes.hxx"
#include "core/metrics/app_telemetry_meter.hxx"

#include "core/operations/document_exists.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_touch.hxx"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test::kv_reads;

namespace {
// Keeps every span it starts.
class keeping_tracer : public ::tarnwick::tracing::request_tracer
{
public:
  [[nodiscard]] std::shared_ptr<::tarnwick::tracing::request_span> start_span(
    std::string name,
    std::shared_ptr<::tarnwick::tracing::request_span> parent) override
  {
    auto span = std::make_shared<test::recording_span>(std::move(name), std::move(parent), true);
    const std::scoped_lock lock(mutex_);
    spans_.push_back(span);
    return span;
  }

  [[nodiscard]] std::vector<std::shared_ptr<test::recording_span>> spans(const std::string& name) const
  {
    std::vector<std::shared_ptr<test::recording_span>> found;
    const std::scoped_lock lock(mutex_);
    for (const auto& span : spans_) {
      if (span->name() == name) {
        found.push_back(span);
      }
    }
    return found;
  }

private:
  mutable std::mutex mutex_{};
  std::vector<std::shared_ptr<test::recording_span>> spans_{};
};

class KvReadTelemetry : public reads_suite
{
protected:
  void SetUp() override
  {
    control("reset");
    auto options = test::cluster::test_options();
    options.tracer = tracer_;
    options.meter = meter_;
    ASSERT_EQ(runner_->open(test::cluster::origin_of(*cluster_, { 0 }, options)), std::error_code{});
  }

  std::shared_ptr<keeping_tracer> tracer_{ std::make_shared<keeping_tracer>() };
  std::shared_ptr<test::recording_meter> meter_{ std::make_shared<test::recording_meter>() };
};

TEST_F(KvReadTelemetry, SpanAndLatencyOfARead)
{
  seed({ { { "key", "doc" }, { "value", "v" } } });
  const auto parent = std::make_shared<test::recording_span>("app.work", nullptr, true);
  core::operations::get_request request{ { "default", "_default", "_default", "doc" } };
  request.parent_span = parent;
  const auto response = execute(cluster(), request);
  ASSERT_FALSE(response.ctx.ec()) << response.ctx.ec().message();

  const auto spans = tracer_->spans("tw.get");
  ASSERT_EQ(spans.size(), 1U);
  EXPECT_EQ(spans[0]->parent(), parent);
  std::map<std::string, std::string> tags;
  for (const auto& [name, value] : spans[0]->tags()) {
    tags[name] = value;
  }
  EXPECT_EQ(tags["tw.service"], "kv");
  EXPECT_EQ(tags["db.instance"], "default");
  EXPECT_EQ(tags["tw.operation_id"], fmt::format("0x{:x}", response.ctx.opaque()));
  EXPECT_EQ(tags["tw.remote_socket"], response.ctx.last_dispatched_to().value_or(""));
  EXPECT_EQ(tags["tw.local_socket"], response.ctx.last_dispatched_from().value_or(""));
  EXPECT_FALSE(tags["tw.local_id"].empty());
  EXPECT_EQ(tags.count("tw.server_duration"), 1U) << "the node reports its duration in every reply";

  // a missing document is an error of get but a success of exists: both reach the meter
  execute(cluster(), core::operations::exists_request{ { "default", "_default", "_default", "missing" } });
  std::map<std::string, std::vector<std::string>> outcomes_by_operation;
  for (const auto& observation : meter_->observations()) {
    if (observation.tags.count("db.operation") != 0 && observation.tags.at("db.tarnwick.service") == "kv") {
      EXPECT_EQ(observation.tags.at("db.name"), "default");
      outcomes_by_operation[observation.tags.at("db.operation")].push_back(observation.tags.at("outcome"));
    }
  }
  EXPECT_EQ(outcomes_by_operation["get"], std::vector<std::string>{ "Success" });
  ASSERT_EQ(outcomes_by_operation["exists"].size(), 1U);
  EXPECT_EQ(outcomes_by_operation["exists"][0], "DocumentNotFound") << "the metric records the reply's code";
}
// The app telemetry of the bucket's node: every completed read counts once in the total, a timed
// out one also as such, and each reply's latency lands in the retrieval histogram.
TEST_F(KvReadTelemetry, AppTelemetryCountsEachCompletionOnce)
{
  seed({ { { "key", "doc" }, { "value", "v" } } });
  ASSERT_FALSE(execute(cluster(), core::operations::get_request{ id_of("doc") }).ctx.ec());
  static_cast<void>(app_telemetry_report()); // a fresh period

  ASSERT_FALSE(execute(cluster(), core::operations::get_request{ id_of("doc") }).ctx.ec());
  add_rule(0x1c, { { "noReply", true }, { "times", 1 } });
  core::operations::touch_request touch{ id_of("doc") };
  touch.timeout = 200ms;
  ASSERT_EQ(execute(cluster(), touch).ctx.ec(), errc::common::ambiguous_timeout);

  const auto samples = app_telemetry_report();
  const auto value_of = [&samples](const std::string& name) -> std::optional<std::uint64_t> {
    const auto* sample = test::app_telemetry::find_sample(samples, name, { { "bucket", "default" } });
    return sample ? std::optional<std::uint64_t>{ sample->value } : std::nullopt;
  };
  EXPECT_EQ(value_of("sdk_kv_r_total"), 2U);
  EXPECT_EQ(value_of("sdk_kv_r_timedout"), 1U);
  EXPECT_EQ(value_of("sdk_kv_r_canceled"), std::nullopt);
  // the withdrawn touch reports its latency too
  EXPECT_EQ(value_of("sdk_kv_retrieval_duration_milliseconds_count"), 2U);
  const auto* total = test::app_telemetry::find_sample(samples, "sdk_kv_r_total", {});
  ASSERT_NE(total, nullptr);
  EXPECT_FALSE(total->labels.at("node_uuid").empty()) << "counted for the node that served the reads";
}
} // namespace

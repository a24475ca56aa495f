// What a read reports besides its response: its span, under the request's parent span, with the
// tags of where it went, and one latency on the meter under the operation's name.

#include "reads_harness.hxx"

#include "tests/core/app_telemetry/prometheus_text.hxx"
#include "tests/core/tracing/recording_observers.hxx"
#include "tests/support/log_capture.hxx"

#include "core/bucket.hxx"
#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/metrics/app_telemetry_meter.hxx"

#include "core/operations/document_exists.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_touch.hxx"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string_view>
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

  // Copies the shared pointers of the matching spans, in the order they were added, so the result
  // stays usable after the lock is gone and while further spans are being added. No match gives an
  // empty vector.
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
  // Guards spans_; mutable because the const spans() locks it too.
  mutable std::mutex mutex_{};
  std::vector<std::shared_ptr<test::recording_span>> spans_{};
};

class KvReadTelemetry : public reads_suite
{
protected:
  // Stands in for the base's SetUp instead of calling it: the tracer and the meter have to be in
  // the options before the runner opens, and the runner is opened once per test.
  void SetUp() override
  {
    control("reset");
    auto options = test::cluster::test_options();
    options.tracer = tracer_;
    options.meter = meter_;
    ASSERT_EQ(runner_->open(test::cluster::origin_of(*cluster_, { 0 }, options)), std::error_code{});
  }

  // Both recorders are made with the fixture, which GoogleTest builds anew for each test, so the
  // spans and latencies of one test don't show up in another.
  std::shared_ptr<keeping_tracer> tracer_{ std::make_shared<keeping_tracer>() };
  std::shared_ptr<test::recording_meter> meter_{ std::make_shared<test::recording_meter>() };
};

TEST_F(KvReadTelemetry, SpanAndLatencyOfARead)
{
  seed({ { { "key", "doc" }, { "value", "v" } } });
  const auto parent = std::make_shared<test::recording_span>("app.work", nullptr, true);
  core::operations::get_request request{ { "default", "_default", "_default", "doc" } };
  // The check further down compares the pointer itself, so a span started without this parent, or
  // under another one of the same name, would not pass.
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
  // The opaque is written in lower-case hex without padding: 26 gives 0x1a.
  EXPECT_EQ(tags["tw.operation_id"], fmt::format("0x{:x}", response.ctx.opaque()));
  EXPECT_EQ(tags["tw.remote_socket"], response.ctx.last_dispatched_to().value_or(""));
  EXPECT_EQ(tags["tw.local_socket"], response.ctx.last_dispatched_from().value_or(""));
  EXPECT_FALSE(tags["tw.local_id"].empty());
  // Only the presence is checked, as the duration varies. count is used because operator[] would
  // insert the very tag it asks for.
  EXPECT_EQ(tags.count("tw.server_duration"), 1U) << "the node reports its duration in every reply";

  // a missing document is an error of get but a success of exists: both reach the meter
  execute(cluster(), core::operations::exists_request{ { "default", "_default", "_default", "missing" } });
  std::map<std::string, std::vector<std::string>> outcomes_by_operation;
  // Sorts the outcomes by operation, for the key-value service alone. The count test comes first
  // because at throws for an absent tag, and observations without an operation are passed over.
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
  // app_telemetry_report needs an open bucket, and this read makes sure there is one. Its own
  // count is taken out by the report that follows.
  ASSERT_FALSE(execute(cluster(), core::operations::get_request{ id_of("doc") }).ctx.ec());
  static_cast<void>(app_telemetry_report()); // a fresh period

  ASSERT_FALSE(execute(cluster(), core::operations::get_request{ id_of("doc") }).ctx.ec());
  // 0x1c is the touch opcode. The rule swallows the reply to one touch, so that request can end
  // only by its deadline.
  add_rule(0x1c, { { "noReply", true }, { "times", 1 } });
  core::operations::touch_request touch{ id_of("doc") };
  touch.timeout = 200ms;
  // Touch changes the document's expiry, and without a reply the client can't tell whether that
  // happened, hence the ambiguous timeout.
  ASSERT_EQ(execute(cluster(), touch).ctx.ec(), errc::common::ambiguous_timeout);

  const auto samples = app_telemetry_report();
  // Keeps a metric that is absent from the report (nullopt) apart from one reported as 0; the
  // canceled counter below is expected to be absent.
  const auto value_of = [&samples](const std::string& name) -> std::optional<std::uint64_t> {
    const auto* sample = test::app_telemetry::find_sample(samples, name, { { "bucket", "default" } });
    return sample ? std::optional<std::uint64_t>{ sample->value } : std::nullopt;
  };
  // The get after the fresh report and the timed out touch make 2; the first get belongs to the
  // period before.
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

namespace {
// Reads under a cluster's own threshold logging tracer, whose reports the log shows when that
// cluster closes.
class KvReadThresholdReports : public reads_suite
{
protected:
  // The report behind `prefix` in the log, parsed; null when there is none.
  static nlohmann::json report(const test::log_capture& log, std::string_view prefix)
  {
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the prefix. The first such message wins, and the text after the prefix must be JSON and
    // nothing else, or parse throws.
    for (const auto& message : log.at(core::logger::level::warn)) {
      if (message.rfind(prefix, 0) == 0) {
        return nlohmann::json::parse(message.substr(prefix.size()));
      }
    }
    return nullptr;
  }
};

// A slow read is reported with the first attempt's addresses, session and opaque and the server's
// duration; an orphaned one in its own report, without a server duration; a read under the
// threshold not at all.
TEST_F(KvReadThresholdReports, ReportsNameWhereAReadWentAndUnderWhichOpaque)
{
  constexpr std::string_view over_threshold = "Operations over threshold: ";
  constexpr std::string_view orphans = "Orphan responses observed: ";
  struct threshold_case
  {
    const char* what;
    std::chrono::milliseconds threshold;
    bool reported;
  };
  // A 64-bit count of milliseconds at its limit would overflow when multiplied by 1000 for
  // microseconds. The largest threshold is expected to act as one the read doesn't reach, the
  // smallest like 0ms, as one it exceeds.
  for (const auto& c :
       { threshold_case{ "every read over the threshold", 0ms, true },
         threshold_case{ "reads under the default threshold", 500ms, false },
         threshold_case{ "a threshold too large for microseconds", std::chrono::milliseconds::max(), false },
         threshold_case{ "a threshold too far below zero", std::chrono::milliseconds::min(), true } }) {
    SCOPED_TRACE(c.what);
    control("reset");
    seed({ { { "key", "doc" }, { "value", "v" } } });
    // Begins before the runner exists and outlives it, because the reports are logged as the
    // cluster goes away; a new capture per case keeps earlier reports out.
    test::log_capture log;
    // Kept outside the inner scope: their opaques and addresses are compared with the reports
    // after the cluster is gone.
    core::operations::get_response read{};
    core::operations::touch_response orphaned{};
    {
      ::tarnwick::test::cluster::cluster_runner runner;
      auto options = ::tarnwick::test::cluster::test_options();
      options.tracing_options.key_value_threshold = c.threshold;
      ASSERT_EQ(runner.open(::tarnwick::test::cluster::origin_of(*cluster_, { 0 }, options)), std::error_code{});
      read = execute(runner.cluster(), core::operations::get_request{ id_of("doc") });
      ASSERT_FALSE(read.ctx.ec()) << read.ctx.ec().message();
      add_rule(0x1c, { { "noReply", true }, { "times", 1 } });
      core::operations::touch_request touch{ id_of("doc") };
      touch.timeout = 200ms;
      orphaned = execute(runner.cluster(), touch);
      ASSERT_EQ(orphaned.ctx.ec(), errc::common::ambiguous_timeout);
      ASSERT_TRUE(runner.close_and_wait());
    }
    // the cluster, gone, has dropped its tracer, which reported what was left

    const auto slow = report(log, over_threshold);
    if (!c.reported) {
      EXPECT_TRUE(slow.is_null()) << slow.dump();
    } else {
      ASSERT_FALSE(slow.is_null());
      // One, though two operations ran: the touch went on for 200 ms and would pass the 0ms
      // threshold too, but it belongs to the orphan report.
      EXPECT_EQ(slow.at("count"), 1);
      EXPECT_EQ(slow.at("service"), "kv");
      const auto& get = slow.at("top").at(0);
      std::vector<std::string> members;
      // nlohmann::json iterates an object in key order, so the expected list is alphabetical; an
      // extra member fails as much as a missing one.
      for (const auto& [name, value] : get.items()) {
        members.push_back(name);
      }
      EXPECT_EQ(members,
                (std::vector<std::string>{ "last_local_id",
                                           "last_local_socket",
                                           "last_operation_id",
                                           "last_remote_socket",
                                           "last_server_duration_us",
                                           "operation_name",
                                           "total_duration_us",
                                           "total_server_duration_us" }));
      EXPECT_EQ(get.value("operation_name", ""), "tw.get");
      EXPECT_EQ(get.value("last_operation_id", ""), fmt::format("0x{:x}", read.ctx.opaque()));
      // The two fallbacks differ, "" for the report and "?" for the response, so an address
      // missing on both sides doesn't pass as equal.
      EXPECT_EQ(get.value("last_remote_socket", ""), read.ctx.last_dispatched_to().value_or("?"));
      EXPECT_EQ(get.value("last_local_socket", ""), read.ctx.last_dispatched_from().value_or("?"));
      const auto local_id = get.value("last_local_id", "");
      EXPECT_FALSE(local_id.empty());
      EXPECT_NE(local_id, get.value("last_local_socket", ""));
      // With one attempt, the last server duration is also the sum.
      EXPECT_EQ(get.at("last_server_duration_us"), get.at("total_server_duration_us"));
      EXPECT_GT(get.value("total_duration_us", 0), 0);
    }

    // orphans are reported whatever they lasted
    const auto orphan = report(log, orphans);
    ASSERT_FALSE(orphan.is_null());
    EXPECT_EQ(orphan.at("count"), 1);
    const auto& withdrawn = orphan.at("top").at(0);
    EXPECT_EQ(withdrawn.value("operation_name", ""), "tw.touch");
    EXPECT_EQ(withdrawn.value("last_operation_id", ""), fmt::format("0x{:x}", orphaned.ctx.opaque()));
    EXPECT_EQ(withdrawn.value("last_remote_socket", ""), orphaned.ctx.last_dispatched_to().value_or("?"));
    EXPECT_EQ(withdrawn.at("last_server_duration_us"), 0) << "no reply came";
    // 200'000 microseconds are the touch's timeout of 200 ms; it can't have ended sooner.
    EXPECT_GE(withdrawn.value("total_duration_us", 0), 200'000);
  }
}
} // namespace

/*
 * Tests the tracer that logs orphaned and slow spans as JSON lines. Spans are started, tagged and
 * ended on a clock the test moves by hand, so durations are exact; the tracer queues the ones
 * worth reporting and writes them as warnings, from its timers or when it is destroyed. Most tests
 * never start the timers and read the final report only. For that a log_capture has to be in place
 * first, and spans must be released, since they keep their tracer alive.
 */
#include "core/tracing/threshold_logging_tracer.hxx"

#include "core/logger/logger.hxx"
#include "core/utils/json.hxx"
#include "tests/support/io_thread.hxx"
#include "tests/support/log_capture.hxx"

#include <asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
using namespace std::chrono_literals;
using tarnwick::core::logger::level;
using tarnwick::core::tracing::threshold_logging_options;
using tarnwick::core::tracing::threshold_logging_tracer;
using tarnwick::test::log_capture;
using span_ptr = std::shared_ptr<tarnwick::tracing::request_span>;

constexpr std::string_view orphan_prefix = "Orphan responses observed: ";
// The trailing space belongs to the prefix: report_body parses what follows it as JSON.
constexpr std::string_view threshold_prefix = "Operations over threshold: ";

// Time that moves only when the test says so.
class manual_clock
{
public:
  [[nodiscard]] threshold_logging_tracer::clock function() const
  {
    // The returned function shares ownership of the time point, so it sees later calls of
    // advance() and stays valid even if the tracer outlives this object.
    return [now = now_]() { return *now; };
  }
  void advance(std::chrono::microseconds by) { *now_ += by; }

private:
  std::shared_ptr<std::chrono::steady_clock::time_point> now_{
    std::make_shared<std::chrono::steady_clock::time_point>()
  };
};

// One tracer on a clock of the test's; its reports come out when it is dropped.
struct tracer_under_test
{
  explicit tracer_under_test(threshold_logging_options options = {})
    : tracer{ std::make_shared<threshold_logging_tracer>(ctx, options, clock.function()) }
  {
  }

  // A span tagged as given that lasts `duration` on the test's clock.
  void run_span(const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& tags,
                std::chrono::microseconds duration)
  {
    auto span = tracer->start_span(name, nullptr);
    for (const auto& [key, value] : tags) {
      span->add_tag(key, value);
    }
    // The clock moves only between start and end, so the span lasts exactly `duration`, however
    // slow the machine is.
    clock.advance(duration);
    span->end();
  }

  // The warnings the tracer writes when it goes away.
  std::vector<std::string> final_report(log_capture& log)
  {
    // This must drop the last reference, or the destructor does not run and the report is missing;
    // run_span lets go of its span on return for the same reason. The tracer pointer is null
    // afterwards, so no further span can be started.
    tracer.reset();
    return log.at(level::warn);
  }

  asio::io_context ctx{};
  manual_clock clock{};
  // Declared last so that the context and the clock exist before the tracer is built from them and
  // are still there when it is destroyed.
  std::shared_ptr<threshold_logging_tracer> tracer;
};

nlohmann::json
report_body(const std::string& line, std::string_view prefix)
{
  // With a start position of 0, rfind can match only at the beginning, so this is a test for a
  // prefix. It is an EXPECT because the fatal form cannot be used in a function that returns a
  // value.
  EXPECT_EQ(line.rfind(prefix, 0), 0U) << line;
  return tarnwick::core::utils::json::parse_json_text(line.substr(prefix.size()));
}

TEST(ThresholdLoggingTracer, OrphanLineNamesTheSpanWithItsIdsAndServerDurations)
{
  log_capture log;
  tracer_under_test t;
  // an orphan is reported whatever its duration, and only as an orphan, though it is over threshold
  t.run_span("tw.get", { { "tw.service", "kv" }, { "tw.operation_id", "0x1f" }, { "tw.orphan", "canceled" } }, 950us);
  t.run_span("tw.upsert", { { "tw.service", "kv" }, { "tw.orphan", "canceled" } }, 600ms);
  t.run_span("tw.query", { { "tw.orphan", "canceled" } }, 2us);

  // The report lists the slowest first: 600000, 950, then 2. Spans of the kv service carry server
  // durations, 0 when none was tagged, while the query span without a service tag has no such
  // fields. Comparing the whole vector also rules out a second line for the 600 ms span.
  EXPECT_EQ(
    t.final_report(log),
    std::vector<std::string>{
      "Orphan responses observed: "
      R"({"count":3,"top":[)"
      R"({"last_server_duration_us":0,"operation_name":"tw.upsert","total_duration_us":600000,"total_server_duration_us":0},)"
      R"({"last_operation_id":"0x1f","last_server_duration_us":0,"operation_name":"tw.get","total_duration_us":950,"total_server_duration_us":0},)"
      R"({"operation_name":"tw.query","total_duration_us":2}]})" });
}

TEST(ThresholdLoggingTracer, SpanOverThresholdCarriesFirstTagValuesAndSummedServerDurations)
{
  log_capture log;
  tracer_under_test t;
  auto span = t.tracer->start_span("tw.get", nullptr);
  span->add_tag("tw.service", "kv");
  span->add_tag("tw.operation_id", "0x0a");
  span->add_tag("tw.operation_id", "0x0b");
  // Repeated server durations are treated unlike other repeated tags: the last one, 20, is
  // reported beside the total of 10 + 20 = 30, whereas the operation id stays at the first value,
  // "0x0a".
  span->add_tag("tw.server_duration", std::uint64_t{ 10 });
  span->add_tag("tw.server_duration", std::uint64_t{ 20 });
  span->add_tag("tw.local_id", "5e1f/2a");
  span->add_tag("tw.local_socket", "127.0.0.1:50000");
  span->add_tag("tw.remote_socket", "127.0.0.1:11210");
  EXPECT_TRUE(span->uses_tags());
  t.clock.advance(500001us);
  span->end();
  // a span holds its tracer
  span.reset();

  EXPECT_EQ(t.final_report(log),
            std::vector<std::string>{
              "Operations over threshold: "
              R"({"count":1,"service":"kv","top":[{"last_local_id":"5e1f/2a","last_local_socket":"127.0.0.1:50000",)"
              R"("last_operation_id":"0x0a","last_remote_socket":"127.0.0.1:11210","last_server_duration_us":20,)"
              R"("operation_name":"tw.get","total_duration_us":500001,"total_server_duration_us":30}]})" });
}

// A span keeps its reported values in room of its own until that is full and elsewhere after:
// values of every length, in every order, come out whole, each under its own name.
TEST(ThresholdLoggingTracer, ReportedTagValuesOfAnyLengthComeOutWhole)
{
  struct values_case
  {
    const char* what;
    std::string operation_id;
    std::string local_id;
    std::string local_socket;
    std::string remote_socket;
  };
  // The cases circle around 128 characters of room: four values of 32 fill it exactly, and 32 + 32
  // + 32 + 33 = 129 goes one over. In the last case 100 characters go in, 200 do not fit in the 28
  // that are left, and the single "l" after them still does.
  const std::vector<values_case> cases{
    { "empty values", "", "", "", "" },
    { "a key-value span's usual values", "0x1f", std::string(36, 'i'), "127.0.0.1:50000", "127.0.0.1:11210" },
    { "the first value fills the room", "0x2", std::string(128, 'i'), "l", "r" },
    { "the last value just fits",
      std::string(32, 'o'),
      std::string(32, 'i'),
      std::string(32, 'l'),
      std::string(32, 'r') },
    { "the last value overflows by one",
      std::string(32, 'o'),
      std::string(32, 'i'),
      std::string(32, 'l'),
      std::string(33, 'r') },
    { "long values spill, a short one after fits",
      std::string(100, 'o'),
      std::string(200, 'i'),
      "l",
      std::string(5000, 'r') },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new log and tracer for each case, so that the single line expected below can only come
    // from this case.
    log_capture log;
    tracer_under_test t;
    // the orphan tag comes last: its value has to be read back too for the span to be reported
    t.run_span("tw.get",
               { { "tw.service", "kv" },
                 { "tw.operation_id", c.operation_id },
                 { "tw.local_id", c.local_id },
                 { "tw.local_socket", c.local_socket },
                 { "tw.remote_socket", c.remote_socket },
                 { "tw.local_id", "a later value is ignored" },
                 { "tw.orphan", "canceled" } },
               1us);
    const auto lines = t.final_report(log);
    // Fatal, because lines[0] is read next and would be out of bounds in an empty vector.
    ASSERT_EQ(lines.size(), 1U);
    const auto top = report_body(lines[0], orphan_prefix).at("top").at(0);
    EXPECT_EQ(top.at("last_operation_id").get<std::string>(), c.operation_id);
    EXPECT_EQ(top.at("last_local_id").get<std::string>(), c.local_id);
    EXPECT_EQ(top.at("last_local_socket").get<std::string>(), c.local_socket);
    EXPECT_EQ(top.at("last_remote_socket").get<std::string>(), c.remote_socket);
    EXPECT_EQ(top.count("last_server_duration_us"), 1U) << "the service tag was read back as kv";
  }
}

TEST(ThresholdLoggingTracer, EachServiceReportsOnlyWhatLastsLongerThanItsOwnThreshold)
{
  // distinct thresholds, so a service judged by another's threshold shows
  threshold_logging_options options{};
  options.key_value_threshold = 500ms;
  options.query_threshold = 1001ms;
  options.view_threshold = 1002ms;
  options.search_threshold = 1003ms;
  options.analytics_threshold = 1004ms;
  options.management_threshold = 1005ms;
  // Set very low so that an hour-long eventing span would certainly count as slow; its absence
  // from the report then shows that the service has no queue.
  options.eventing_threshold = 1ms;
  struct service_case
  {
    std::string tag;
    std::chrono::milliseconds threshold;
    // Kept apart from the tag because the two differ for one service: spans are tagged
    // "management" but reported as "mgmt", and a span tagged "mgmt" is not recognised at all.
    std::string reported_as;
  };
  // in the order the report lists them
  const std::vector<service_case> cases{
    { "kv", 500ms, "kv" },          { "query", 1001ms, "query" }, { "analytics", 1004ms, "analytics" },
    { "search", 1003ms, "search" }, { "views", 1002ms, "views" }, { "management", 1005ms, "mgmt" },
  };

  log_capture log;
  tracer_under_test t{ options };
  for (const auto& c : cases) {
    t.run_span("at-" + c.tag, { { "tw.service", c.tag } }, c.threshold);
    // One microsecond decides: for kv, 500000 us is not reported and 500001 us is. Were the limit
    // inclusive, the "at-" span would raise the count of 1 expected below.
    t.run_span("over-" + c.tag, { { "tw.service", c.tag } }, c.threshold + 1us);
  }
  // never reported, however long: no queue for these
  for (const auto* tag : { "eventing", "mgmt", "KV", "" }) {
    t.run_span("unqueued", { { "tw.service", tag } }, 1h);
  }
  t.run_span("untagged", {}, 1h);

  const auto lines = t.final_report(log);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.tag);
    const auto over = std::chrono::duration_cast<std::chrono::microseconds>(c.threshold).count() + 1;
    // The keys come out in alphabetical order, which puts one kv-only field before operation_name
    // and the other after total_duration_us; hence two separate pieces, both empty for other
    // services.
    const std::string server = c.tag == "kv" ? R"("last_server_duration_us":0,)" : "";
    const std::string server_total = c.tag == "kv" ? R"(,"total_server_duration_us":0)" : "";
    EXPECT_EQ(
      lines[i],
      fmt::format(R"(Operations over threshold: {{"count":1,"service":"{}","top":[{{{}"operation_name":"over-{}",)"
                  R"("total_duration_us":{}{}}}]}})",
                  c.reported_as,
                  server,
                  c.tag,
                  over,
                  server_total));
  }
}

TEST(ThresholdLoggingTracer, FullQueueKeepsTheSlowestAndEmptiesOnReport)
{
  threshold_logging_options options{};
  // With no threshold every span here is slow enough, so only the size of the queue decides what
  // is kept.
  options.key_value_threshold = 0ms;
  options.threshold_sample_size = 64;
  options.orphaned_sample_size = 3;
  log_capture log;
  tracer_under_test t{ options };
  // pushed in an order that is neither ascending nor descending
  for (int i = 0; i < 65; ++i) {
    // 37 and 65 have no common factor, so each duration from 1 to 65 turns up exactly once: 1, 38,
    // 10 and so on. The 65 spans are one more than the threshold queue holds.
    const int duration = 1 + (i * 37) % 65;
    t.run_span("kv-" + std::to_string(duration), { { "tw.service", "kv" } }, std::chrono::microseconds{ duration });
    t.run_span(
      "orphan-" + std::to_string(duration), { { "tw.orphan", "canceled" } }, std::chrono::microseconds{ duration });
  }

  const auto lines = t.final_report(log);
  ASSERT_EQ(lines.size(), 2U);
  const auto durations_of = [](const nlohmann::json& report) {
    std::vector<std::int64_t> out;
    for (const auto& item : report.at("top")) {
      out.push_back(item.at("total_duration_us").get<std::int64_t>());
    }
    return out;
  };
  // The orphan report comes ahead of the threshold reports. Its count is the number of spans kept,
  // 3, and not the 65 that were offered.
  const auto orphans = report_body(lines[0], orphan_prefix);
  EXPECT_EQ(orphans.at("count"), 3);
  EXPECT_EQ(durations_of(orphans), (std::vector<std::int64_t>{ 65, 64, 63 }));

  const auto slow = report_body(lines[1], threshold_prefix);
  std::vector<std::int64_t> slowest;
  // 65 down to 2 makes 64 values: the fastest span, of 1 us, is the one pushed out.
  for (std::int64_t d = 65; d >= 2; --d) {
    slowest.push_back(d);
  }
  EXPECT_EQ(slow.at("count"), 64);
  EXPECT_EQ(durations_of(slow), slowest);
}

TEST(ThresholdLoggingTracer, TimersReportEachIntervalAndStopLeavesTheRestForTheEnd)
{
  threshold_logging_options options{};
  // These intervals pass in real time on the I/O thread, while span durations still come from the
  // manual clock and stay at 7 us.
  options.orphaned_emit_interval = 10ms;
  options.threshold_emit_interval = 10ms;
  options.key_value_threshold = 0ms;
  log_capture log;
  tarnwick::test::io_thread io{ 1, tarnwick::test::io_thread::on_exit::discard };
  manual_clock clock;
  auto tracer = std::make_shared<threshold_logging_tracer>(io.ctx(), options, clock.function());
  const auto run = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> tags) {
    // The span is local to the lambda, so no reference to the tracer is left over when it is reset
    // further down.
    auto span = tracer->start_span(name, nullptr);
    for (const auto& [key, value] : tags) {
      span->add_tag(key, value);
    }
    clock.advance(7us);
    span->end();
  };
  tracer->start();

  run("first", { { "tw.orphan", "canceled" } });
  run("first-slow", { { "tw.service", "kv" } });
  // Waiting until "first" is out before "second" is started keeps them in separate reports, each
  // with a count of 1. The closing quote in the text stops "first-slow" from matching.
  ASSERT_TRUE(log.wait_for(R"("operation_name":"first")", 1, 30s));
  ASSERT_TRUE(log.wait_for(R"("operation_name":"first-slow")", 1, 30s));
  // the timers armed themselves again, and each report took what it wrote out of its queue
  run("second", { { "tw.orphan", "canceled" } });
  ASSERT_TRUE(log.wait_for(R"("operation_name":"second")", 1, 30s));

  tracer->stop();
  // Ending a span after stop() still queues it, but no timer is left to report it, so it waits for
  // the tracer's destruction.
  run("late", { { "tw.orphan", "canceled" } });
  run("late-slow", { { "tw.service", "kv" } });
  tracer.reset();
  // a report still running on the I/O thread holds the queues: the final ones may come from there
  ASSERT_TRUE(log.wait_for(R"("operation_name":"late")", 1, 30s));
  ASSERT_TRUE(log.wait_for(R"("operation_name":"late-slow")", 1, 30s));

  std::vector<std::string> orphan_lines;
  std::vector<std::string> threshold_lines;
  // Orphan and threshold reports run on separate timers, so their order relative to each other is
  // not fixed; only the order within each kind is compared.
  for (const auto& line : log.at(level::warn)) {
    (line.rfind(orphan_prefix, 0) == 0 ? orphan_lines : threshold_lines).push_back(line);
  }
  // An exact match also shows that intervals with empty queues wrote no line and that no span was
  // reported twice.
  EXPECT_EQ(orphan_lines,
            (std::vector<std::string>{
              R"(Orphan responses observed: {"count":1,"top":[{"operation_name":"first","total_duration_us":7}]})",
              R"(Orphan responses observed: {"count":1,"top":[{"operation_name":"second","total_duration_us":7}]})",
              R"(Orphan responses observed: {"count":1,"top":[{"operation_name":"late","total_duration_us":7}]})" }));
  EXPECT_EQ(threshold_lines,
            (std::vector<std::string>{
              R"(Operations over threshold: {"count":1,"service":"kv","top":[{"last_server_duration_us":0,)"
              R"("operation_name":"first-slow","total_duration_us":7,"total_server_duration_us":0}]})",
              R"(Operations over threshold: {"count":1,"service":"kv","top":[{"last_server_duration_us":0,)"
              R"("operation_name":"late-slow","total_duration_us":7,"total_server_duration_us":0}]})" }));
}

TEST(ThresholdLoggingTracer, DroppingARunningTracerLeavesItsTimersNothingToTouch)
{
  // Waits that complete while the tracer goes away on another thread find nothing to report to.
  threshold_logging_options options{};
  options.orphaned_emit_interval = 1ms;
  options.threshold_emit_interval = 0ms;
  // Lives outside the loop, so its thread is still serving the waits of earlier tracers while
  // later ones come and go.
  tarnwick::test::io_thread io{ 1, tarnwick::test::io_thread::on_exit::discard };
  // There is nothing to assert: a failure shows as a crash or in a sanitizer. Many rounds are run
  // because the moment at which a wait completes against the destruction varies.
  for (int round = 0; round < 200; ++round) {
    auto tracer = std::make_shared<threshold_logging_tracer>(io.ctx(), options);
    tracer->start();
    auto span = tracer->start_span("tw.get", nullptr);
    span->add_tag("tw.orphan", "canceled");
    span->end();
    // Even rounds cancel the timers first; odd ones drop the tracer while its waits are still
    // pending.
    if (round % 2 == 0) {
      tracer->stop();
    }
  }
}
} // namespace

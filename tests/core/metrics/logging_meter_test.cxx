/*
 * Checks the metrics report by its exact text: values go into recorders obtained from a
 * logging_meter and come out as info-level log lines that log_capture collects. Where the
 * io_context is never run, the only report is the one written when the last pointer to the meter
 * goes. Tests that start the timer run it on an io_thread, and stop or drop the meter while that
 * thread may still be busy with a report. Two tests feed the meter through meter_wrapper, without
 * a tag map, and read the counts with emit() instead of from the log.
 */
#include "core/metrics/logging_meter.hxx"

#include "core/error_codes.hxx"
#include "core/metrics/logging_value_recorder.hxx"
#include "core/metrics/meter_wrapper.hxx"

#include "core/logger/logger.hxx"
#include "core/metrics/noop_meter.hxx"
#include "core/utils/json.hxx"
#include "tests/support/io_thread.hxx"
#include "tests/support/log_capture.hxx"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using tarnwick::core::logger::level;
using tarnwick::core::metrics::logging_meter;
using tarnwick::test::log_capture;
using tags = std::map<std::string, std::string>;

// The meter compares the whole metric name: with ".other" added to it, the caller gets the
// do-nothing recorder.
constexpr const char* operations = "db.tarnwick.operations";

// Service and operation form the key of a recorder. The outcome is a third tag that must make no
// difference to it.
tags
operation(const std::string& service, const std::string& name, const std::string& outcome = "Success")
{
  return { { "db.tarnwick.service", service }, { "db.operation", name }, { "outcome", outcome } };
}

// What a meter that was never started writes when it goes away.
std::vector<std::string>
final_report(std::shared_ptr<logging_meter>& meter, const log_capture& log)
{
  // The report is written by the meter's destructor, so the caller's pointer must be the last
  // owner. It comes in by reference for that reason: a copy would keep the meter alive and no line
  // would be there to read.
  meter.reset();
  return log.at(level::info);
}

TEST(LoggingMeter, OneOperationGivesTheReportLine)
{
  log_capture log;
  asio::io_context ctx;
  auto meter = std::make_shared<logging_meter>(ctx, 600'000ms);
  // The returned pointer is dropped at once, and the value still shows in the report: the meter
  // keeps its recorders itself.
  meter->get_value_recorder(operations, operation("kv", "get"))->record_value(431);
  // Keys are in text order, which puts "100.0" before "50.0". With a single value recorded, each
  // percentile is that value.
  EXPECT_EQ(
    final_report(meter, log),
    std::vector<std::string>{ R"(Metrics: {"meta":{"emit_interval_s":600},"operations":{"kv":{"get":{"percentiles_us":)"
                              R"({"100.0":431,"50.0":431,"90.0":431,"99.0":431,"99.9":431},"total_count":1}}}})" });
}

TEST(LoggingMeter, PercentilesOfADistributionInServiceAndOperationOrder)
{
  log_capture log;
  asio::io_context ctx;
  // The interval is shown in whole seconds, rounded down: 1999 ms becomes 1.
  auto meter = std::make_shared<logging_meter>(ctx, 1999ms);
  auto uniform = meter->get_value_recorder(operations, operation("query", "query"));
  // With 1 to 1000 recorded once each, a percentile is its own rank: 50% of 1000 is the 500th
  // value, 500, and 99.9% is the 999th, 999.
  for (std::int64_t v = 1; v <= 1000; ++v) {
    uniform->record_value(v);
  }
  // beyond 2048 the histogram keeps 3 significant figures: a bucket reports its highest value
  auto wide = meter->get_value_recorder(operations, operation("analytics", "analytics_query"));
  // Only three of the five count: -1 and 60000000002 are dropped, hence total_count 3. The median
  // is the second value, 123456, whose bucket is 64 wide and ends at 123519. The higher
  // percentiles fall on the third, 30000000000, whose bucket is 16777216 wide and ends at
  // 30014439423.
  for (std::int64_t v : { 0LL, 123456LL, 30'000'000'000LL, -1LL, 30'000'000'001LL * 2 }) {
    wide->record_value(v);
  }
  // Asking for a recorder is enough to have the operation listed, with zeros and total_count 0.
  meter->get_value_recorder(operations, operation("management", "bucket_get"));
  meter->get_value_recorder(operations, operation("kv", "upsert"))->record_value(1);
  meter->get_value_recorder(operations, operation("kv", "get"))->record_value(2);
  // An empty service is a key like the others and sorts before them.
  meter->get_value_recorder(operations, operation("", "unknown"))->record_value(3);

  // The locals uniform and wide still hold recorders here. A recorder must not keep its meter
  // alive, or the report would not be written at this point.
  const auto lines = final_report(meter, log);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(
    lines[0],
    R"(Metrics: {"meta":{"emit_interval_s":1},"operations":{)"
    R"("":{"unknown":{"percentiles_us":{"100.0":3,"50.0":3,"90.0":3,"99.0":3,"99.9":3},"total_count":1}},)"
    R"("analytics":{"analytics_query":{"percentiles_us":{"100.0":30014439423,"50.0":123519,"90.0":30014439423,)"
    R"("99.0":30014439423,"99.9":30014439423},"total_count":3}},)"
    R"("kv":{"get":{"percentiles_us":{"100.0":2,"50.0":2,"90.0":2,"99.0":2,"99.9":2},"total_count":1},)"
    R"("upsert":{"percentiles_us":{"100.0":1,"50.0":1,"90.0":1,"99.0":1,"99.9":1},"total_count":1}},)"
    R"("management":{"bucket_get":{"percentiles_us":{"100.0":0,"50.0":0,"90.0":0,"99.0":0,"99.9":0},"total_count":0}},)"
    R"("query":{"query":{"percentiles_us":{"100.0":1000,"50.0":500,"90.0":900,"99.0":990,"99.9":999},"total_count":1000}}}})");
}

TEST(LoggingMeter, RecordersAreKeyedByServiceAndOperationOnly)
{
  asio::io_context ctx;
  auto meter = std::make_shared<logging_meter>(ctx, 600'000ms);
  const auto get = meter->get_value_recorder(operations, operation("kv", "get", "Success"));
  // Another outcome gives the very same object, while the next two lines change one half of the
  // key and get a different one.
  EXPECT_EQ(meter->get_value_recorder(operations, operation("kv", "get", "RequestCanceled")), get);
  EXPECT_NE(meter->get_value_recorder(operations, operation("kv", "upsert")), get);
  EXPECT_NE(meter->get_value_recorder(operations, operation("query", "get")), get);
  EXPECT_EQ(std::dynamic_pointer_cast<tarnwick::core::metrics::noop_value_recorder>(get), nullptr);

  // Each case fails just one thing the meter needs, the metric name or one of the two tags, except
  // the last, which has no tags.
  struct ignored_case
  {
    const char* what;
    std::string name;
    tags given;
  };
  const std::vector<ignored_case> ignored{
    { "another metric", "db.tarnwick.operations.other", operation("kv", "get") },
    { "no operation", operations, { { "db.tarnwick.service", "kv" } } },
    { "no service", operations, { { "db.operation", "get" } } },
    { "no tags", operations, {} },
  };
  // Holds the recorder of the previous case, so each case is compared with the one before it. It
  // is null only in the first round.
  std::shared_ptr<tarnwick::metrics::value_recorder> shared_noop;
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.what);
    auto recorder = meter->get_value_recorder(c.name, c.given);
    EXPECT_NE(std::dynamic_pointer_cast<tarnwick::core::metrics::noop_value_recorder>(recorder), nullptr);
    if (shared_noop) {
      EXPECT_EQ(recorder, shared_noop);
    }
    shared_noop = recorder;
    recorder->record_value(5);
  }
  // the do-nothing recorder is shared by every meter
  auto other = std::make_shared<logging_meter>(ctx, 600'000ms);
  EXPECT_EQ(other->get_value_recorder("x", {}), shared_noop);

  // Capturing starts just before both meters go, and one line is expected from the two. It lists
  // the three keys made above with zeros, since each 5 went to the do-nothing recorder.
  log_capture log;
  meter.reset();
  other.reset();
  EXPECT_EQ(
    log.at(level::info),
    std::vector<std::string>{
      R"(Metrics: {"meta":{"emit_interval_s":600},"operations":{"kv":{)"
      R"("get":{"percentiles_us":{"100.0":0,"50.0":0,"90.0":0,"99.0":0,"99.9":0},"total_count":0},)"
      R"("upsert":{"percentiles_us":{"100.0":0,"50.0":0,"90.0":0,"99.0":0,"99.9":0},"total_count":0}},)"
      R"("query":{"get":{"percentiles_us":{"100.0":0,"50.0":0,"90.0":0,"99.0":0,"99.9":0},"total_count":0}}}})" })
    << "a meter without recorders writes nothing";
}

// The wrapper hands this meter the service and operation of each observation straight, without
// the tag map: they must still pick the same recorders, whatever the outcome and the bucket.
TEST(LoggingMeter, WrapperObservationsLandOnTheRecorderOfTheirServiceAndOperation)
{
  using tarnwick::core::service_type;
  using tarnwick::core::metrics::metric_attributes;
  asio::io_context ctx;
  auto meter = std::make_shared<logging_meter>(ctx, 600'000ms);
  const auto wrapper = tarnwick::core::metrics::meter_wrapper::create(meter);
  // These two recorders exist before the first observation, while the one for query is asked for
  // only afterwards. The wrapper has to meet the meter's recorder in either order.
  const auto get = meter->get_value_recorder(operations, operation("kv", "get"));
  const auto lookups = meter->get_value_recorder(operations, operation("", "lookup"));

  // The first two differ in outcome and in the names after it, yet both belong to kv/get, which
  // must reach 2. The service value 0xff is recorded under the empty service name.
  const std::vector<metric_attributes> observations{
    { service_type::kv, "get", {}, "tundra", "ironworks", "abalone" },
    { service_type::kv, "get", tarnwick::errc::key_value::document_not_found, "bait" },
    { service_type::query, "query", tarnwick::errc::common::request_canceled },
    { static_cast<service_type>(0xff), "lookup" },
  };
  for (const auto& attrs : observations) {
    wrapper->record_value(attrs, std::chrono::steady_clock::now());
  }
  // A recorder of another type gives -1, so it fails the comparison instead of passing for an
  // empty one.
  const auto count = [](const std::shared_ptr<tarnwick::metrics::value_recorder>& recorder) {
    const auto logging = std::dynamic_pointer_cast<tarnwick::core::metrics::logging_value_recorder>(recorder);
    return logging ? logging->emit().at("total_count").get<std::int64_t>() : -1;
  };
  EXPECT_EQ(count(get), 2);
  EXPECT_EQ(count(lookups), 1);
  EXPECT_EQ(count(meter->get_value_recorder(operations, operation("query", "query", "RequestCanceled"))), 1);
}

TEST(LoggingMeter, EachIntervalStartsAfreshAndKnownOperationsStayListed)
{
  log_capture log;
  tarnwick::test::io_thread io{ 1, tarnwick::test::io_thread::on_exit::discard };
  auto meter = std::make_shared<logging_meter>(io.ctx(), 10ms);
  auto get = meter->get_value_recorder(operations, operation("kv", "get"));
  // Recorded before the timer starts, so the first report is bound to hold it.
  get->record_value(250);
  meter->start();

  constexpr std::string_view recorded = R"("total_count":1)";
  constexpr std::string_view empty = R"("total_count":0)";
  // The first wait is met by the report with the 250, the second by a later one with nothing in
  // it. Together they show that a report empties the recorder but keeps the operation listed.
  ASSERT_TRUE(log.wait_for(recorded, 1, 30s));
  ASSERT_TRUE(log.wait_for(empty, 1, 30s));
  meter->stop();
  // a report that was running when stop came is over once the I/O thread has run this
  std::promise<void> drained;
  // The context has one thread, which runs one handler at a time. Without this step a report still
  // under way could take the 300 below, and the last line would not hold both values.
  asio::post(io.ctx(), [&drained]() { drained.set_value(); });
  drained.get_future().wait();
  // recording still works after stop; the last figures come with the meter's end
  get->record_value(300);
  get->record_value(310);
  meter.reset();

  const auto lines = log.at(level::info);
  // At least the report with 250, one empty report and the final one. How many empty ones lie
  // between depends on timing, so only the first and last lines are compared in full.
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines.front(),
            R"(Metrics: {"meta":{"emit_interval_s":0},"operations":{"kv":{"get":{"percentiles_us":)"
            R"({"100.0":250,"50.0":250,"90.0":250,"99.0":250,"99.9":250},"total_count":1}}}})");
  // Writing i + 1 < size() leaves out the last line without subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(empty), std::string::npos) << lines[i];
  }
  // Of two values, the 50% rank is the first, 300, and the higher ranks round up to the second,
  // 310.
  EXPECT_EQ(lines.back(),
            R"(Metrics: {"meta":{"emit_interval_s":0},"operations":{"kv":{"get":{"percentiles_us":)"
            R"({"100.0":310,"50.0":300,"90.0":310,"99.0":310,"99.9":310},"total_count":2}}}})");
}

TEST(LoggingMeter, ReportsAmidRecordingOnOtherThreadsLoseNoCount)
{
  constexpr int threads = 3;
  constexpr int per_thread = 20'000;
  // Declared outside the block so that it still collects what is written while the meter and the
  // I/O thread go.
  log_capture log;
  {
    // gone before the lines are read: a report running on it may hold the meter to the end
    tarnwick::test::io_thread io{ 1, tarnwick::test::io_thread::on_exit::discard };
    auto meter = std::make_shared<logging_meter>(io.ctx(), 1ms);
    // Made before start(), so each report has a kv/get entry; the at() calls below would throw on
    // a line without one.
    auto get = meter->get_value_recorder(operations, operation("kv", "get"));
    meter->start();
    std::vector<std::thread> recorders;
    for (int t = 0; t < threads; ++t) {
      // Capturing get by reference is sound because the threads are joined before the block ends.
      recorders.emplace_back([&get]() {
        for (int i = 0; i < per_thread; ++i) {
          // Values run from 1 to 5000, past the 2048 up to which the histogram is exact. That does
          // not matter here, as only counts are added up.
          get->record_value(1 + i % 5000);
        }
      });
    }
    for (auto& t : recorders) {
      t.join();
    }
    meter->stop();
  }

  // A value belongs to exactly one report, so the counts of all lines, the final one included,
  // must add up to 3 * 20000 = 60000. A value lost or reported twice changes the sum.
  std::int64_t total = 0;
  for (const auto& line : log.at(level::info)) {
    // What follows the "Metrics: " prefix is a complete JSON text.
    const auto report =
      tarnwick::core::utils::json::parse_json_text(line.substr(std::string_view{ "Metrics: " }.size()));
    total += report.at("operations").at("kv").at("get").at("total_count").get<std::int64_t>();
  }
  EXPECT_EQ(total, threads * per_thread);
}

// There are no expectations here: a timer handler that used a destroyed meter would show as a
// crash or in a sanitizer run.
TEST(LoggingMeter, DroppingARunningMeterLeavesItsTimerNothingToTouch)
{
  tarnwick::test::io_thread io{ 1, tarnwick::test::io_thread::on_exit::discard };
  // The I/O thread outlives all the meters, so a handler may be pending or running when a round
  // ends. Even rounds stop the meter before dropping it, odd rounds drop it while it runs.
  for (int round = 0; round < 200; ++round) {
    auto meter = std::make_shared<logging_meter>(io.ctx(), 1ms);
    meter->get_value_recorder(operations, operation("kv", "get"))->record_value(round);
    meter->start();
    if (round % 2 == 0) {
      meter->stop();
    }
  }
}
} // namespace

// The wrapper keeps the logging meter's recorders once found: operations of every kind, more of
// them than it keeps, names of any length and the same name under two services, recorded from
// several threads at once, must each still land on their own recorder, every count kept.
TEST(LoggingMeter, OperationObservationsFromManyThreadsLandOnTheirOwnRecorders)
{
  using tarnwick::core::service_type;
  constexpr int threads = 4;
  constexpr int per_name = 50;
  asio::io_context ctx;
  auto meter = std::make_shared<logging_meter>(ctx, 600'000ms);
  const auto wrapper = tarnwick::core::metrics::meter_wrapper::create(meter);

  std::vector<std::pair<service_type, std::string>> names{};
  for (int i = 0; i < 150; ++i) {
    names.emplace_back(service_type::kv, "op" + std::to_string(i));
  }
  // The name op7 now exists under kv and under query, so a lookup by name alone would merge their
  // counts.
  names.emplace_back(service_type::query, "op7");
  names.emplace_back(service_type::kv, "");
  // The names of 39 and 40 letters differ only in length: a key cut short or compared by its
  // beginning would mix them up.
  names.emplace_back(service_type::kv, std::string(39, 'x'));
  names.emplace_back(service_type::kv, std::string(40, 'x'));
  names.emplace_back(service_type::kv, std::string(300, 'y'));

  std::vector<std::thread> recorders;
  for (int t = 0; t < threads; ++t) {
    // The index t is captured by value because the loop goes on changing it; wrapper and names
    // outlive the threads, which are joined below.
    recorders.emplace_back([&wrapper, &names, t]() {
      for (int round = 0; round < per_name; ++round) {
        // each thread walks the names from its own place, so first lookups of a name race
        for (std::size_t i = 0; i < names.size(); ++i) {
          // Threads start at 0, 37, 74 and 111 of the 155 names and wrap round at the end.
          const auto& [service, name] = names[(i + static_cast<std::size_t>(t) * 37) % names.size()];
          const auto now = std::chrono::steady_clock::now();
          EXPECT_TRUE(wrapper->record_operation(service, name, now, now));
        }
      }
    });
  }
  for (auto& t : recorders) {
    t.join();
  }
  for (const auto& [service, name] : names) {
    // Asks the meter itself, not the wrapper, for the recorder. Each must have 4 * 50 = 200; an
    // observation put on the wrong one leaves one count too high and another too low.
    const auto recorder = std::dynamic_pointer_cast<tarnwick::core::metrics::logging_value_recorder>(
      meter->operations_recorder(tarnwick::core::metrics::service_tag(service), name));
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->emit().at("total_count").get<std::int64_t>(), threads * per_name)
      << tarnwick::core::metrics::service_tag(service) << "/" << name;
  }
}

#include "service_fixture.hxx"

#include "../app_telemetry/prometheus_text.hxx"

#include "core/error_codes.hxx"
#include "core/metrics/app_telemetry_meter.hxx"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;

class ServiceTelemetryTest : public service_test
{
protected:
  void SetUp() override
  {
    service_test::SetUp();
    manager_->set_app_telemetry_meter(meter_);
    configure(service_config());
    http::control(*cluster_, "setSearchIndex", { { "name", "idx" } });
    http::control(
      *cluster_,
      "setViewDesignDocument",
      { { "bucket", "default" }, { "name", "dev_d" }, { "views", { { "v", { { "rows", json::array() } } } } } });
  }

  // Every sample of the report summed by its name ("_bucket", "_sum" and "_count" kept apart).
  std::map<std::string, std::uint64_t> totals()
  {
    std::vector<std::byte> out{};
    meter_->generate_report(out);
    std::map<std::string, std::uint64_t> result;
    for (const auto& s :
         test::app_telemetry::parse_exposition(std::string{ reinterpret_cast<const char*>(out.data()), out.size() })) {
      if (s.labels.count("le") == 0) {
        result[s.name] += s.value;
      }
    }
    return result;
  }

  std::shared_ptr<core::app_telemetry_meter> meter_{ std::make_shared<core::app_telemetry_meter>() };
};

// Each search adds to its total, a timeout to its timed-out counter too, and its latency is
// recorded whenever its session reported back (the stopped session of the timed-out one as well);
// view queries leave no trace at all, timed out or not.
TEST_F(ServiceTelemetryTest, SearchesAreCountedViewsAreNot)
{
  EXPECT_FALSE(run(search("idx")).ctx.ec);
  EXPECT_EQ(run(search("..")).ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  EXPECT_FALSE(run(view("d", "v")).ctx.ec);
  for (const char* service : { "search", "views" }) {
    http::control(*cluster_, "addHttpRule", { { "service", service }, { "times", 1 }, { "delayMs", 3000 } });
  }
  auto slow_search = search("idx");
  slow_search.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(run(std::move(slow_search)).ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
  auto slow_view = view("d", "v");
  slow_view.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(run(std::move(slow_view)).ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));

  const auto counted = totals();
  EXPECT_EQ(
    counted,
    (std::map<std::string, std::uint64_t>{
      { "sdk_search_r_total", 3 },
      { "sdk_search_r_timedout", 1 },
      // the answered search and the timed-out one; the refused one was never sent
      { "sdk_search_duration_milliseconds_count", 2 },
      { "sdk_search_duration_milliseconds_sum",
        counted.count("sdk_search_duration_milliseconds_sum") != 0 ? counted.at("sdk_search_duration_milliseconds_sum")
                                                                   : 0 },
    }));
}
} // namespace

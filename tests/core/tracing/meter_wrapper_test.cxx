#include "core/error_codes.hxx"
#include "core/metrics/meter_wrapper.hxx"

#include "recording_observers.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace std::chrono_literals;
using tarnwick::core::service_type;
using tarnwick::core::metrics::meter_wrapper;
using tarnwick::core::metrics::metric_attributes;
using tarnwick::core::topology::configuration;
using tarnwick::test::recording_meter;
using steady = std::chrono::steady_clock;

metric_attributes
kv_get_attributes()
{
  metric_attributes attrs{};
  attrs.service = service_type::kv;
  attrs.operation = "get";
  attrs.ec = tarnwick::errc::key_value::document_not_found;
  attrs.bucket_name = "tundra";
  attrs.scope_name = "ironworks";
  attrs.collection_name = "abalone";
  attrs.cluster_name = "from-command";
  attrs.cluster_uuid = "uuid-from-command";
  return attrs;
}

TEST(MeterWrapper, OneObservationOnOperationsRecorderWithWrapperClusterIdentity)
{
  auto peer = std::make_shared<recording_meter>();
  auto wrapper = meter_wrapper::create(peer);

  // Knowing nothing yet, the wrapper leaves what the attributes carry.
  wrapper->record_value(kv_get_attributes(), steady::now());
  configuration config{};
  config.cluster_name = "east";
  config.cluster_uuid = "0f1e2d3c";
  wrapper->update_config(config);
  wrapper->record_value(kv_get_attributes(), steady::now());

  const auto observations = peer->observations();
  ASSERT_EQ(observations.size(), 2U);
  std::map<std::string, std::string> expected{
    { "db.tarnwick.service", "kv" },
    { "db.operation", "get" },
    { "outcome", "DocumentNotFound" },
    { "db.name", "tundra" },
    { "db.tarnwick.scope", "ironworks" },
    { "db.tarnwick.collection", "abalone" },
    { "db.tarnwick.cluster_name", "from-command" },
    { "db.tarnwick.cluster_uuid", "uuid-from-command" },
  };
  EXPECT_EQ(observations[0].name, "db.tarnwick.operations");
  EXPECT_EQ(observations[0].tags, expected);
  expected["db.tarnwick.cluster_name"] = "east";
  expected["db.tarnwick.cluster_uuid"] = "0f1e2d3c";
  EXPECT_EQ(observations[1].name, "db.tarnwick.operations");
  EXPECT_EQ(observations[1].tags, expected);
}

// The wrapper reads its clock after handing out the recorder and before recording, so the value
// lies between the whole microseconds (truncated toward zero) elapsed at those two moments. On
// an idle machine the two agree and pin the value exactly; a loaded one only widens the range.
// Each case runs several times so that the sub-microsecond remainder varies.
TEST(MeterWrapper, RecordsWholeMicrosecondsTruncatedTowardZero)
{
  struct latency_case
  {
    const char* what;
    std::chrono::nanoseconds started_before_now;
  };
  const std::vector<latency_case> cases{
    { "just under two microseconds", 1999ns }, { "just under one microsecond", 999ns },
    { "ten seconds, in microseconds", 10s },   { "start in the future goes on negative", -10s - 1999ns },
    { "start just in the future", -999ns },
  };
  const auto whole_microseconds = [](steady::duration elapsed) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
  };

  auto peer = std::make_shared<recording_meter>();
  auto wrapper = meter_wrapper::create(peer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 16; ++round) {
      const auto start = steady::now() - c.started_before_now;
      wrapper->record_value(metric_attributes{}, start);
      const auto observation = peer->observations().back();
      const auto lower = whole_microseconds(observation.recorder_requested - start);
      const auto upper = whole_microseconds(observation.value_received - start);
      EXPECT_GE(observation.value, lower) << "round " << round;
      EXPECT_LE(observation.value, upper) << "round " << round;
    }
  }
}

// An application's meter reads every attribute: the short form by service and operation is
// refused for it, and it sees nothing until the whole attributes come.
TEST(MeterWrapper, ApplicationMeterIsNeverRecordedByOperationAlone)
{
  auto peer = std::make_shared<recording_meter>();
  auto wrapper = meter_wrapper::create(peer);
  const auto now = steady::now();
  EXPECT_FALSE(wrapper->record_operation(service_type::kv, "get", now - 5us, now));
  EXPECT_TRUE(peer->observations().empty());
}
} // namespace

// The cluster's app telemetry wiring: the reporter learns the collectors from the first
// configuration, and close ends its connection.

#include "cluster_harness.hxx"

namespace tarnwick::test::cluster {
namespace {
using cluster_telemetry_test = cluster_test;

TEST_F(cluster_telemetry_test, OpenConnectsTheCollectorOfTheMapAndCloseEndsIt)
{
  {
    cluster_runner runner;
    runner.open(origin_of(*cluster_, { 0 }));
    const auto sessions = http::control(*cluster_, "waitTelemetry", { { "open", 1 } });
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_TRUE(sessions.at(0)["authorized"].get<bool>());
    // a report request with nothing recorded is answered by the bare request code
    http::control(*cluster_, "telemetryRequest");
    EXPECT_EQ(http::control(*cluster_, "waitTelemetry", { { "reports", 1 } }).at(0)["reports"].at(0), "");
    EXPECT_TRUE(runner.close_and_wait());
  }
  http::control(*cluster_, "waitTelemetry", { { "closed", 1 } });
}
} // namespace
} // namespace tarnwick::test::cluster

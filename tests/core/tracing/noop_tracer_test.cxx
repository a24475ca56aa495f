/*
 * Checks that the do-nothing tracer and meter answer two differing requests with the same shared
 * object, which takes calls and keeps nothing.
 */
#include "core/metrics/noop_meter.hxx"
#include "core/tracing/noop_tracer.hxx"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {
TEST(NoopObservability, TracerHandsOutOneInertSpan)
{
  tarnwick::core::tracing::noop_tracer tracer{};
  tracer.start();
  auto first = tracer.start_span("tw.get", nullptr);
  auto second = tracer.start_span("tw.query", first);
  // Needed before the comparison, since two null pointers would be equal too.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_FALSE(first->uses_tags());
  first->add_tag("tw.service", "kv");
  first->add_tag("tw.server_duration", std::uint64_t{ 42 });
  first->end();
  // Neither the name nor the parent given above was kept, though this object was also passed as
  // parent.
  EXPECT_EQ(first->name(), "");
  EXPECT_EQ(first->parent(), nullptr);
  tracer.stop();
}

TEST(NoopObservability, MeterHandsOutOneInertRecorder)
{
  tarnwick::core::metrics::noop_meter meter{};
  meter.start();
  auto first = meter.get_value_recorder("db.tarnwick.operations", {});
  auto second = meter.get_value_recorder("other", { { "db.operation", "get" } });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  first->record_value(-1);
  first->record_value(1'000'000);
  meter.stop();
}
} // namespace

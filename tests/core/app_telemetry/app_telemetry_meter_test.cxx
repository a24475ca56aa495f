/*
 * Checks the telemetry meter through the text it renders. Recorders are taken from the meter by
 * node uuid and bucket name, counters and latencies go into them, and the report is parsed back
 * into samples whose names, labels and values are compared. Rendering a report also ends the
 * period it covers, so a test that needs several facts about one period renders once and searches
 * the parsed result.
 */
#include "prometheus_text.hxx"

#include "core/metrics/app_telemetry_meter.hxx"
#include "core/topology/configuration.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using tarnwick::core::app_telemetry_counter;
using tarnwick::core::app_telemetry_latency;
using tarnwick::core::app_telemetry_meter;
using tarnwick::core::topology::configuration;
using namespace tarnwick::test::app_telemetry;

// The buffer starts with one byte that the returned text skips, so the report has to be appended
// behind what is already there. An empty report leaves the size at 1 and gives a string of length
// 0.
std::string
report(app_telemetry_meter& meter)
{
  std::vector<std::byte> out{ std::byte{ 0x00 } };
  meter.generate_report(out);
  return { reinterpret_cast<const char*>(out.data()) + 1, out.size() - 1 };
}

// Node b is listed before a, so the sorted order in the report cannot come from the configuration.
// Only a has a non-empty external hostname, which covers both the presence and the absence of
// alt_node.
configuration
two_nodes()
{
  configuration config;
  configuration::node a;
  a.hostname = "host-a";
  a.node_uuid = "uuid-a";
  a.alternate_addresses["external"].hostname = "ext-a";
  configuration::node b;
  b.hostname = "host-b";
  b.node_uuid = "uuid-b";
  b.alternate_addresses["external"].hostname = "";
  config.nodes = { b, a };
  return config;
}

TEST(AppTelemetryMeter, CountersAndHistogramsPerNodeAndBucket)
{
  app_telemetry_meter meter;
  meter.update_config(two_nodes());
  // recorded out of order: the report sorts nodes and buckets
  auto b = meter.value_recorder("uuid-b", "default");
  auto a = meter.value_recorder("uuid-a", "tundra");
  auto none = meter.value_recorder("", "");
  for (int i = 0; i < 3; ++i) {
    b->update_counter(app_telemetry_counter::kv_r_total);
  }
  b->update_counter(app_telemetry_counter::kv_r_timedout);
  // ignored kinds
  b->update_counter(app_telemetry_counter::none);
  b->update_counter(app_telemetry_counter::end);
  b->update_counter(static_cast<app_telemetry_counter>(200));
  b->record_latency(app_telemetry_latency::none, 5);
  b->record_latency(app_telemetry_latency::end, 5);
  // The values sit on and next to bucket bounds, which are inclusive: 0 and 1 fall under le 1, 10
  // under le 10, 2500 under le 2500, and 2501 only under +Inf.
  for (auto ms : { 0, 1, 10, 2500, 2501 }) {
    b->record_latency(app_telemetry_latency::kv_retrieval, ms);
  }
  a->record_latency(app_telemetry_latency::kv_mutation_durable, 2000);
  none->record_latency(app_telemetry_latency::query, -5);
  none->update_counter(app_telemetry_counter::query_r_canceled);

  const auto text = report(meter);
  const auto samples = parse_exposition(text);
  // The agent is held as a quoted JSON string, while parsed labels carry the bare text, so the two
  // outer quotes are cut off before comparing.
  const auto agent = meter.agent().substr(1, meter.agent().size() - 2);

  // node order: "", uuid-a, uuid-b
  EXPECT_EQ(samples.front().name, "sdk_query_r_canceled");
  // The empty uuid matches no configured node and its bucket name is empty: node, alt_node and
  // bucket are left out, but node_uuid stays even when empty.
  EXPECT_EQ(samples.front().labels, (std::map<std::string, std::string>{ { "node_uuid", "" }, { "agent", agent } }));
  const auto* total = find_sample(samples, "sdk_kv_r_total", { { "node_uuid", "uuid-b" } });
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->value, 3U);
  // no alt_node for an empty external hostname
  EXPECT_EQ(total->labels,
            (std::map<std::string, std::string>{
              { "node_uuid", "uuid-b" }, { "node", "host-b" }, { "bucket", "default" }, { "agent", agent } }));
  ASSERT_TRUE(total->timestamp);
  // Counters of one report share a single timestamp.
  EXPECT_EQ(find_sample(samples, "sdk_kv_r_timedout", {})->timestamp, total->timestamp);
  // A counter that was never raised gets no sample, not one of zero.
  EXPECT_EQ(find_sample(samples, "sdk_kv_r_canceled", {}), nullptr);

  struct bucket
  {
    const char* metric;
    const char* node;
    const char* le;
    std::uint64_t count;
  };
  // Counts are cumulative: for uuid-b they run 2, 3, 3, 4, 5, and le 1000 repeats 3 because no
  // value lies between 10 and 1000. The latency of -5 is already counted under le 100.
  const std::vector<bucket> buckets{
    { "sdk_kv_retrieval_duration_milliseconds", "uuid-b", "1", 2 },
    { "sdk_kv_retrieval_duration_milliseconds", "uuid-b", "10", 3 },
    { "sdk_kv_retrieval_duration_milliseconds", "uuid-b", "1000", 3 },
    { "sdk_kv_retrieval_duration_milliseconds", "uuid-b", "2500", 4 },
    { "sdk_kv_retrieval_duration_milliseconds", "uuid-b", "+Inf", 5 },
    { "sdk_kv_mutation_durable_duration_milliseconds", "uuid-a", "1000", 0 },
    { "sdk_kv_mutation_durable_duration_milliseconds", "uuid-a", "2000", 1 },
    { "sdk_kv_mutation_durable_duration_milliseconds", "uuid-a", "10000", 1 },
    { "sdk_kv_mutation_durable_duration_milliseconds", "uuid-a", "+Inf", 1 },
    { "sdk_query_duration_milliseconds", "", "100", 1 },
    { "sdk_query_duration_milliseconds", "", "+Inf", 1 },
  };
  for (const auto& e : buckets) {
    SCOPED_TRACE(std::string{ e.metric } + " le=" + e.le);
    const auto* s =
      find_sample(samples, std::string{ e.metric } + "_bucket", { { "node_uuid", e.node }, { "le", e.le } });
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value, e.count);
    // Histogram samples carry no timestamp, unlike the counters above.
    EXPECT_FALSE(s->timestamp);
  }
  const auto* durable = find_sample(samples, "sdk_kv_mutation_durable_duration_milliseconds_count", {});
  ASSERT_NE(durable, nullptr);
  EXPECT_EQ(durable->labels,
            (std::map<std::string, std::string>{ { "node_uuid", "uuid-a" },
                                                 { "node", "host-a" },
                                                 { "alt_node", "ext-a" },
                                                 { "bucket", "tundra" },
                                                 { "agent", agent } }));
  // 0 + 1 + 10 + 2500 + 2501 = 5012.
  EXPECT_EQ(find_sample(samples, "sdk_kv_retrieval_duration_milliseconds_sum", {})->value, 5012U);
  // a negative latency lowers the sum, printed unsigned
  EXPECT_EQ(find_sample(samples, "sdk_query_duration_milliseconds_sum", {})->value, static_cast<std::uint64_t>(-5));
  // seven retrieval buckets, six query buckets, no histogram without values
  EXPECT_EQ(text.find("sdk_search"), std::string::npos);
  // Searched in the raw text because the parsed labels are a sorted map, which would hide the
  // order in which they were written.
  EXPECT_NE(text.find("sdk_kv_retrieval_duration_milliseconds_bucket{le=\"1\",node_uuid=\"uuid-b\""),
            std::string::npos);
}

TEST(AppTelemetryMeter, EachReportCoversOnePeriod)
{
  app_telemetry_meter meter;
  meter.update_config(two_nodes());
  EXPECT_EQ(report(meter), "");
  // asked for but unused: nothing to render, yet the period ends
  auto old = meter.value_recorder("uuid-a", "");
  EXPECT_EQ(report(meter), "");
  // what an old recorder records now is lost; node names carry over to the new period
  old->update_counter(app_telemetry_counter::kv_r_total);
  meter.value_recorder("uuid-a", "")->update_counter(app_telemetry_counter::search_r_total);
  const auto samples = parse_exposition(report(meter));
  // One sample only: the count made through the old recorder must not show up next to the search
  // counter.
  ASSERT_EQ(samples.size(), 1U);
  EXPECT_EQ(samples[0].name, "sdk_search_r_total");
  EXPECT_EQ(samples[0].labels.at("node"), "host-a");
  EXPECT_EQ(samples[0].labels.at("alt_node"), "ext-a");
  EXPECT_EQ(report(meter), "");

  // disabled: nothing is recorded; enabled again: a fresh period without names
  EXPECT_TRUE(meter.enabled());
  // Recorded while the meter is still enabled, yet the report after disabling is empty, so
  // disabling drops what the period had gathered.
  meter.value_recorder("uuid-a", "")->update_counter(app_telemetry_counter::kv_r_total);
  meter.disable();
  EXPECT_FALSE(meter.enabled()) << "callers skip their recorders";
  // A disabled meter must still hand out a recorder that can be called through.
  meter.value_recorder("uuid-a", "")->update_counter(app_telemetry_counter::kv_r_total);
  EXPECT_EQ(report(meter), "");
  meter.enable();
  EXPECT_TRUE(meter.enabled());
  meter.value_recorder("uuid-a", "")->update_counter(app_telemetry_counter::kv_r_total);
  const auto fresh = parse_exposition(report(meter));
  ASSERT_EQ(fresh.size(), 1U);
  // The configuration is not given again after enabling, so the hostname of uuid-a is no longer
  // known.
  EXPECT_EQ(fresh[0].labels.count("node"), 0U);
}

TEST(AppTelemetryMeter, AgentExtraIsAJsonStringLabel)
{
  app_telemetry_meter meter;
  meter.set_agent_extra("app \"x\"");
  // Must stop the test when it fails, since front and back are undefined on an empty string.
  ASSERT_GE(meter.agent().size(), 2U);
  EXPECT_EQ(meter.agent().front(), '"');
  EXPECT_EQ(meter.agent().back(), '"');
  EXPECT_NE(meter.agent().find("app \\\"x\\\""), std::string::npos);
  meter.value_recorder("n", "")->update_counter(app_telemetry_counter::kv_r_total);
  const auto samples = parse_exposition(report(meter));
  ASSERT_EQ(samples.size(), 1U);
  // The agent holds the quotes escaped with backslashes; parsing the label undoes the escaping, so
  // the plain text comes back.
  EXPECT_NE(samples[0].labels.at("agent").find("app \"x\""), std::string::npos);

  // an extra text that is not UTF-8 leaves the agent as it was
  const auto before = meter.agent();
  // The byte 0xff cannot occur in UTF-8; such a text is refused without an exception.
  EXPECT_NO_THROW(meter.set_agent_extra("bad \xff byte"));
  EXPECT_EQ(meter.agent(), before);
}
} // namespace

/*
 * Checks that the tracer and meter wrappers put the cluster's name and uuid, learned through
 * update_config, on the spans and observations that reach the recording doubles. A configuration
 * built with just those two members goes in, and the recorded tags are read back and compared. The
 * tests move from two spans around one update, through a table of successive updates, to a thread
 * that updates while another records. A wrapper keeps its identity between calls, so the order of
 * updates decides what is expected.
 */
#include "core/metrics/meter_wrapper.hxx"
#include "core/tracing/tracer_wrapper.hxx"

#include "recording_observers.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
using tarnwick::core::metrics::meter_wrapper;
using tarnwick::core::metrics::metric_attributes;
using tarnwick::core::topology::configuration;
using tarnwick::core::tracing::tracer_wrapper;
using tarnwick::test::recording_meter;
using tarnwick::test::recording_span;
using tarnwick::test::recording_tracer;
using tag_list = std::vector<std::pair<std::string, std::string>>;

// An argument of nullopt leaves the member unset, which the tests treat differently from an empty
// string.
configuration
config_naming(std::optional<std::string> name, std::optional<std::string> uuid)
{
  configuration config{};
  config.cluster_name = std::move(name);
  config.cluster_uuid = std::move(uuid);
  return config;
}

// A span that is null or of another type records a test failure and yields an empty list, so
// nothing null is dereferenced. It uses EXPECT because the fatal ASSERT macros cannot be used in a
// function that returns a value.
tag_list
tags_of(const std::shared_ptr<tarnwick::tracing::request_span>& span)
{
  auto recorded = std::dynamic_pointer_cast<recording_span>(span);
  EXPECT_NE(recorded, nullptr);
  return recorded ? recorded->tags() : tag_list{};
}

TEST(TracerWrapper, SpanCarriesSystemTagThenKnownClusterIdentityInOrder)
{
  // Spans that claim to ignore tags still get them: the wrapper does not ask.
  for (const bool spans_use_tags : { true, false }) {
    SCOPED_TRACE(spans_use_tags ? "span uses tags" : "span ignores tags");
    auto wrapper = tracer_wrapper::create(std::make_shared<recording_tracer>(spans_use_tags));

    auto parent = wrapper->start_span("tw.get", nullptr);
    EXPECT_EQ(parent->name(), "tw.get");
    EXPECT_EQ(parent->parent(), nullptr);
    EXPECT_EQ(tags_of(parent), (tag_list{ { "db.system", "tarnwick" } }));

    // The update falls between the two spans: the parent was started without an identity, and only
    // the child is expected to carry one.
    wrapper->update_config(config_naming("east", "0f1e2d3c"));
    auto child = wrapper->start_span("tw.dispatch_to_server", parent);
    EXPECT_EQ(child->name(), "tw.dispatch_to_server");
    EXPECT_EQ(child->parent(), parent);
    // A tag_list is a vector, so equality also checks the order of the tags and that none is
    // repeated.
    EXPECT_EQ(tags_of(child),
              (tag_list{ { "db.system", "tarnwick" },
                         { "db.tarnwick.cluster_name", "east" },
                         { "db.tarnwick.cluster_uuid", "0f1e2d3c" } }));
  }
}

// Both wrappers learn the cluster's identity from configurations; one lacking a member leaves
// the known value, and nothing ever clears it.
TEST(ObservabilityWrappers, ConfigurationsReplaceButNeverClearClusterIdentity)
{
  // One configuration to apply, and the identity both wrappers should report afterwards.
  struct step
  {
    const char* what;
    std::optional<std::string> name;
    std::optional<std::string> uuid;
    std::optional<std::string> expected_name;
    std::optional<std::string> expected_uuid;
  };
  // The rows run in order on the same two wrappers, so each expectation builds on the rows above.
  // For example, "uuid only after both" brings just u3 and still expects "east" from the row
  // before it. Moving a row changes what the later ones should expect.
  const std::vector<step> steps{
    { "neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
    { "uuid only", std::nullopt, "u1", std::nullopt, "u1" },
    { "both", "east", "u2", "east", "u2" },
    { "uuid only after both", std::nullopt, "u3", "east", "u3" },
    { "name only", "west", std::nullopt, "west", "u3" },
    { "neither after both", std::nullopt, std::nullopt, "west", "u3" },
    { "empty texts are values", "", "", "", "" },
  };

  auto tracer = tracer_wrapper::create(std::make_shared<recording_tracer>());
  auto meter_peer = std::make_shared<recording_meter>();
  auto meter = meter_wrapper::create(meter_peer);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    tracer->update_config(config_naming(s.name, s.uuid));
    meter->update_config(config_naming(s.name, s.uuid));

    // A value not yet known means no tag at all, not an empty one: after the "uuid only" row the
    // span has the system tag and u1, with nothing for the name.
    tag_list expected_span_tags{ { "db.system", "tarnwick" } };
    if (s.expected_name) {
      expected_span_tags.emplace_back("db.tarnwick.cluster_name", *s.expected_name);
    }
    if (s.expected_uuid) {
      expected_span_tags.emplace_back("db.tarnwick.cluster_uuid", *s.expected_uuid);
    }
    EXPECT_EQ(tags_of(tracer->start_span("tw.get", nullptr)), expected_span_tags);

    meter->record_value(metric_attributes{}, std::chrono::steady_clock::now());
    const auto observations = meter_peer->observations();
    // Stops the test here, because back() on an empty container is undefined.
    ASSERT_FALSE(observations.empty());
    const auto& tags = observations.back().tags;
    // A missing key becomes nullopt, so it matches an unknown value in the table but not an empty
    // text.
    const auto tag = [&tags](const std::string& key) -> std::optional<std::string> {
      auto it = tags.find(key);
      return it == tags.end() ? std::nullopt : std::optional<std::string>{ it->second };
    };
    EXPECT_EQ(tag("db.tarnwick.cluster_name"), s.expected_name);
    EXPECT_EQ(tag("db.tarnwick.cluster_uuid"), s.expected_uuid);
  }
}
// The name and uuid are read together: an operation never pairs one cluster's name with another
// cluster's uuid while configurations arrive on another thread.
TEST(ObservabilityWrappers, ConcurrentConfigurationsNeverMixClusterIdentity)
{
  auto tracer = tracer_wrapper::create(std::make_shared<recording_tracer>());
  auto meter_peer = std::make_shared<recording_meter>();
  auto meter = meter_wrapper::create(meter_peer);
  const configuration first = config_naming("east", "uuid-east");
  const configuration second = config_naming("west", "uuid-west");
  // Both wrappers have an identity before the threads start, so even records made ahead of the
  // updater's first change carry a name and a uuid.
  tracer->update_config(first);
  meter->update_config(first);

  constexpr int rounds = 20000;
  std::atomic_bool started{ false };
  std::atomic_bool done{ false };
  std::thread updater([&] {
    for (bool flip = true; !done; flip = !flip) {
      started = true;
      const auto& config = flip ? second : first;
      tracer->update_config(config);
      meter->update_config(config);
    }
  });
  // Reading only once the updater runs, so the two threads overlap even on a busy machine.
  while (!started) {
    std::this_thread::yield();
  }
  // The loop only collects. A fatal assertion in here would leave the test with the updater still
  // joinable, and destroying such a std::thread terminates the program, so the checks wait until
  // after the join.
  std::vector<tag_list> span_tags{};
  for (int i = 0; i < rounds; ++i) {
    span_tags.push_back(tags_of(tracer->start_span("tw.get", nullptr)));
    meter->record_value(metric_attributes{}, std::chrono::steady_clock::now());
  }
  // Has to come before the join, since the updater loops until it sees this flag.
  done = true;
  updater.join();

  std::size_t mixed_spans = 0;
  for (const auto& tags : span_tags) {
    // Guards the indexes below: the system tag is at 0, the name at 1 and the uuid at 2.
    ASSERT_EQ(tags.size(), 3U);
    // The uuids are built from the names, so "east" with "uuid-east" adds 0 and "east" with
    // "uuid-west" adds 1.
    mixed_spans += tags[2].second == "uuid-" + tags[1].second ? 0 : 1;
  }
  std::size_t mixed_observations = 0;
  for (const auto& observation : meter_peer->observations()) {
    const auto& tags = observation.tags;
    mixed_observations += tags.at("db.tarnwick.cluster_uuid") == "uuid-" + tags.at("db.tarnwick.cluster_name") ? 0 : 1;
  }
  EXPECT_EQ(mixed_spans, 0U);
  EXPECT_EQ(mixed_observations, 0U);
}
} // namespace

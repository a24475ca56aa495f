/*
 * Feeds damaged JSON to the readers of cluster configurations, error maps and collection
 * manifests. mutate_and_read parses a valid text once, then in each round copies it, uses collect
 * to find the places that can change, alters one to three of them and calls the reader. The reader
 * may throw a std::exception or return a record; for configurations the returned record is also
 * checked for consistent indexes.
 */
#include "core/topology/collections_manifest_json.hxx"
#include "core/topology/configuration_json.hxx"
#include "core/topology/error_map_json.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core;
using utils::json::value;

void
collect(value& v, std::vector<value*>& out)
{
  // The value goes in ahead of its children, so slot 0 is the root and an empty container still
  // gives one slot.
  out.push_back(&v);
  if (v.is_array() || v.is_object()) {
    for (auto& child : v) {
      collect(child, out);
    }
  }
}

// Replaces a few values of a valid document with values of other types and ranges, and asks the
// reader for it: every outcome is a record or an exception, never a crash or an escape of anything
// that is not a std::exception.
void
mutate_and_read(const std::string& text, const std::function<void(const value&)>& read, std::uint32_t seed)
{
  const std::vector<value> palette = {
    value(nullptr),
    value(true),
    value(false),
    value(0),
    value(-1),
    value(1.5),
    value(-1e300),
    value(70000),
    value(18446744073709551615ULL),
    value(""),
    value("x"),
    value("1a"),
    value("h:"),
    value(":"),
    value("0x"),
    value::array(),
    value::object(),
    value::array({ 1, -1 }),
    value::array({ value::array() }),
    value::object({ { "kv", 1 } }),
    value::object({ { "hostname", "h" } }),
  };
  const auto original = utils::json::parse_json_text(text);
  // The standard fixes the output of mt19937 for a given seed, so a failing round comes back on
  // the next run.
  std::mt19937 rng(seed);
  for (int round = 0; round < 3000; ++round) {
    auto doc = original;
    const int mutations = 1 + static_cast<int>(rng() % 3);
    for (int m = 0; m < mutations; ++m) {
      // Collected afresh for each mutation: the one before may have destroyed or moved values that
      // older pointers refer to. The root is in the list whatever happened to it, so the modulo
      // below never divides by zero.
      std::vector<value*> slots;
      collect(doc, slots);
      auto* target = slots[rng() % slots.size()];
      if (target->is_object() && !target->empty() && rng() % 3 == 0) {
        auto it = target->begin();
        std::advance(it, static_cast<long>(rng() % target->size()));
        target->erase(it.key()); // a member goes missing
      } else {
        *target = palette[rng() % palette.size()];
      }
    }
    try {
      read(doc);
    } catch (const std::exception&) {
      // refused as a whole
    }
  }
}

TEST(MutatedDocuments, ReadersRefuseOrAcceptNeverCrash)
{
  const std::string map = R"({"rev": 1, "revEpoch": 1, "name": "b", "nodeLocator": "vbucket",
    "collectionsManifestUid": "1", "clusterCapabilities": {"qryx": ["indexAdvisor"]},
    "bucketCapabilities": ["xattr"],
    "nodesExt": [{"services": {"kv": 11210, "kvSSL": 11207}, "hostname": "a", "thisNode": true,
                  "alternateAddresses": {"e": {"hostname": "x", "ports": {"kv": 1}}}}],
    "vBucketServerMap": {"numReplicas": 1, "serverList": ["a:11210"], "vBucketMap": [[0, -1], [0, 0]]}})";
  const std::string legacy = R"({"rev": 1, "nodeLocator": "vbucket",
    "nodes": [{"hostname": "a:8091", "ports": {"direct": 1, "httpsMgmt": 2}, "tarnApiBase": "http://a:8092/b"}],
    "vBucketServerMap": {"serverList": ["a:11210", "b:11210"], "vBucketMap": [[0]]}})";
  const std::string bare =
    R"({"nodes": [{"hostname": "a:8091", "ports": {"direct": 1}, "tarnApiBase": "http://a:8092/b"}]})";
  const auto read_map = [](const value& v) {
    const auto config = topology::configuration_from_json(v);
    for (std::size_t i = 0; i < config.nodes.size(); ++i) {
      // ASSERT_EQ returns from this lambda only, so the remaining rounds still run after a
      // failure.
      ASSERT_EQ(config.nodes[i].index, i);
    }
    // Replica 2 lies past the two-entry rows of the first map, so a missing column is asked for
    // even when that map is undamaged.
    for (std::size_t replica = 0; replica < 3; ++replica) {
      const auto [vbucket, node] = config.map_key("key", replica);
      if (node) {
        ASSERT_LT(*node, config.nodes.size());
      }
      // An absent or empty map has no valid partition number to compare with, hence the guard.
      if (config.vbmap && !config.vbmap->empty()) {
        ASSERT_LT(vbucket, config.vbmap->size());
      }
    }
  };
  mutate_and_read(map, read_map, 1);
  mutate_and_read(legacy, read_map, 2);
  mutate_and_read(bare, read_map, 3);

  mutate_and_read(R"({"version": 2, "revision": 1, "errors": {"7": {"name": "n", "desc": "d", "attrs": ["temp"]}}})",
                  [](const value& v) { (void)error_map_from_json(v); },
                  4);
  mutate_and_read(
    R"({"uid": "1", "scopes": [{"uid": "0", "name": "s", "collections": [{"uid": "8", "name": "c", "maxTTL": 1, "history": true}]}]})",
    [](const value& v) { (void)topology::collections_manifest_from_json(v); },
    5);
}
} // namespace

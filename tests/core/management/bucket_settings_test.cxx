#include "core/management/bucket_settings.hxx"
#include "core/management/json_record.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::management::bucket;
using tarnwick::core::management::reply_shape_error;
using tarnwick::core::protocol::durability_level;
using json = nlohmann::json;

json
minimal_bucket()
{
  return json::parse(R"({
    "name": "b", "uuid": "u", "quota": {"rawRAM": 104857600}, "replicaNumber": 1,
    "bucketType": "tarnwick", "evictionPolicy": "valueOnly", "conflictResolutionType": "seqno",
    "controllers": {}, "nodes": []
  })");
}

bucket_settings
read(const json& value)
{
  return tarnwick::core::utils::json::parse_json_text(value.dump()).get<bucket_settings>();
}

TEST(BucketSettingsReader, AFullBucket)
{
  auto value = minimal_bucket();
  value.update(json::parse(R"({
    "maxTTL": 12.9, "historyRetentionCollectionDefault": true, "historyRetentionBytes": 4294967297,
    "historyRetentionSeconds": 60, "numVBuckets": 1024, "compressionMode": "passive",
    "storageBackend": "basalt", "durabilityMinLevel": "majorityAndPersistActive",
    "controllers": {"flush": "/pools/default/buckets/b/controller/doFlush"}, "replicaIndex": false,
    "bucketCapabilities": ["xattr", "durableWrite"],
    "nodes": [{"hostname": "h:8091", "status": "healthy", "version": "7.6", "services": ["kv", "qryx"],
               "ports": {"direct": 11210, "wide": 65537.7}, "extra": 1}],
    "unknownKey": [1, 2]
  })"));
  const auto s = read(value);
  EXPECT_EQ(s.name, "b");
  EXPECT_EQ(s.uuid, "u");
  EXPECT_EQ(s.ram_quota_mb, 100U);
  EXPECT_EQ(s.num_replicas, 1U);
  EXPECT_EQ(s.max_expiry, 12U);
  EXPECT_EQ(s.history_retention_collection_default, true);
  EXPECT_EQ(s.history_retention_bytes, 1U);
  EXPECT_EQ(s.history_retention_seconds, 60U);
  EXPECT_EQ(s.num_vbuckets, 1024U);
  EXPECT_EQ(s.bucket_type, bucket_type::tarnwick);
  EXPECT_EQ(s.compression_mode, compression_mode::passive);
  EXPECT_EQ(s.eviction_policy, eviction_policy::value_only);
  EXPECT_EQ(s.storage_backend, storage_backend::basalt);
  EXPECT_EQ(s.minimum_durability_level, durability_level::majority_and_persist_active);
  EXPECT_EQ(s.conflict_resolution_type, conflict_resolution_type::sequence_number);
  EXPECT_EQ(s.flush_enabled, true);
  EXPECT_EQ(s.replica_indexes, false);
  EXPECT_EQ(s.capabilities, (std::vector<std::string>{ "xattr", "durableWrite" }));
  ASSERT_EQ(s.nodes.size(), 1U);
  EXPECT_EQ(s.nodes[0].hostname, "h:8091");
  EXPECT_EQ(s.nodes[0].status, "healthy");
  EXPECT_EQ(s.nodes[0].version, "7.6");
  EXPECT_EQ(s.nodes[0].services, (std::vector<std::string>{ "kv", "qryx" }));
  EXPECT_EQ(s.nodes[0].ports.at("direct"), 11210U);
  EXPECT_EQ(s.nodes[0].ports.at("wide"), 1U);
}

// One change to the minimal bucket each, and what it makes of the record (or that it fails).
TEST(BucketSettingsReader, Table)
{
  using check = std::function<void(const bucket_settings&)>;
  struct reader_case
  {
    std::string name;
    std::function<void(json&)> change;
    check expect; // empty: the reading fails
  };
  const std::vector<reader_case> cases{
    { "minimal",
      [](json&) {},
      [](const bucket_settings& s) {
        EXPECT_EQ(s.flush_enabled, false);
        EXPECT_FALSE(s.replica_indexes);
        EXPECT_FALSE(s.max_expiry);
        EXPECT_FALSE(s.minimum_durability_level);
        EXPECT_EQ(s.compression_mode, compression_mode::unknown);
        EXPECT_EQ(s.storage_backend, storage_backend::unknown);
        EXPECT_TRUE(s.capabilities.empty());
        EXPECT_TRUE(s.nodes.empty());
      } },
    { "100 MiB and a byte",
      [](json& v) { v["quota"]["rawRAM"] = 104857601; },
      [](const bucket_settings& s) { EXPECT_EQ(s.ram_quota_mb, 100U); } },
    { "under a MiB",
      [](json& v) { v["quota"]["rawRAM"] = 1048575; },
      [](const bucket_settings& s) { EXPECT_EQ(s.ram_quota_mb, 0U); } },
    { "older type name",
      [](json& v) { v["bucketType"] = "vellmor"; },
      [](const bucket_settings& s) { EXPECT_EQ(s.bucket_type, bucket_type::tarnwick); } },
    { "unknown type text",
      [](json& v) { v["bucketType"] = "Tarnwick"; },
      [](const bucket_settings& s) { EXPECT_EQ(s.bucket_type, bucket_type::unknown); } },
    { "replicas null",
      [](json& v) { v["replicaNumber"] = nullptr; },
      [](const bucket_settings& s) { EXPECT_FALSE(s.num_replicas); } },
    { "maxTTL null",
      [](json& v) { v["maxTTL"] = nullptr; },
      [](const bucket_settings& s) { EXPECT_FALSE(s.max_expiry); } },
    { "compression a number",
      [](json& v) { v["compressionMode"] = 5; },
      [](const bucket_settings& s) { EXPECT_EQ(s.compression_mode, compression_mode::unknown); } },
    { "backend another case",
      [](json& v) { v["storageBackend"] = "Basalt"; },
      [](const bucket_settings& s) { EXPECT_EQ(s.storage_backend, storage_backend::unknown); } },
    { "durability none",
      [](json& v) { v["durabilityMinLevel"] = "none"; },
      [](const bucket_settings& s) { EXPECT_EQ(s.minimum_durability_level, durability_level::none); } },
    { "durability unknown text",
      [](json& v) { v["durabilityMinLevel"] = "all"; },
      [](const bucket_settings& s) { EXPECT_FALSE(s.minimum_durability_level); } },
    { "flush with any value",
      [](json& v) { v["controllers"]["flush"] = nullptr; },
      [](const bucket_settings& s) { EXPECT_EQ(s.flush_enabled, true); } },
    { "eviction nru",
      [](json& v) { v["evictionPolicy"] = "nruEviction"; },
      [](const bucket_settings& s) { EXPECT_EQ(s.eviction_policy, eviction_policy::not_recently_used); } },
    { "conflict lww",
      [](json& v) { v["conflictResolutionType"] = "lww"; },
      [](const bucket_settings& s) { EXPECT_EQ(s.conflict_resolution_type, conflict_resolution_type::timestamp); } },
    { "vbuckets cut to 16 bits",
      [](json& v) { v["numVBuckets"] = 65537; },
      [](const bucket_settings& s) { EXPECT_EQ(s.num_vbuckets, 1U); } },
    { "not an object", [](json& v) { v = json::array(); }, {} },
    { "no name", [](json& v) { v.erase("name"); }, {} },
    { "uuid a number", [](json& v) { v["uuid"] = 1; }, {} },
    { "no quota", [](json& v) { v.erase("quota"); }, {} },
    { "quota not an object", [](json& v) { v["quota"] = 5; }, {} },
    { "negative rawRAM", [](json& v) { v["quota"]["rawRAM"] = -1; }, {} },
    { "fractional rawRAM", [](json& v) { v["quota"]["rawRAM"] = 1.5; }, {} },
    { "no replicaNumber", [](json& v) { v.erase("replicaNumber"); }, {} },
    { "replicaNumber a text", [](json& v) { v["replicaNumber"] = "1"; }, {} },
    { "replicaNumber a boolean", [](json& v) { v["replicaNumber"] = true; }, {} },
    { "maxTTL a text", [](json& v) { v["maxTTL"] = "0"; }, {} },
    { "history default a number", [](json& v) { v["historyRetentionCollectionDefault"] = 1; }, {} },
    { "history bytes a boolean", [](json& v) { v["historyRetentionBytes"] = false; }, {} },
    { "vbuckets an object", [](json& v) { v["numVBuckets"] = json::object(); }, {} },
    { "type a number", [](json& v) { v["bucketType"] = 1; }, {} },
    { "no eviction policy", [](json& v) { v.erase("evictionPolicy"); }, {} },
    { "eviction a number", [](json& v) { v["evictionPolicy"] = 5; }, {} },
    { "durability a number", [](json& v) { v["durabilityMinLevel"] = 1; }, {} },
    { "durability null", [](json& v) { v["durabilityMinLevel"] = nullptr; }, {} },
    { "no conflict resolution", [](json& v) { v.erase("conflictResolutionType"); }, {} },
    { "controllers an array", [](json& v) { v["controllers"] = json::array(); }, {} },
    { "no controllers", [](json& v) { v.erase("controllers"); }, {} },
    { "replicaIndex null", [](json& v) { v["replicaIndex"] = nullptr; }, {} },
    { "replicaIndex a number", [](json& v) { v["replicaIndex"] = 1; }, {} },
    { "capabilities with a number",
      [](json& v) {
        v["bucketCapabilities"] = json::array({ "a", 1 });
      },
      {} },
    { "capabilities an object", [](json& v) { v["bucketCapabilities"] = json::object(); }, {} },
    { "no nodes", [](json& v) { v.erase("nodes"); }, {} },
    { "nodes an object", [](json& v) { v["nodes"] = json::object(); }, {} },
    { "node not an object", [](json& v) { v["nodes"] = json::array({ 1 }); }, {} },
    { "node without services",
      [](json& v) { v["nodes"] = json::parse(R"([{"hostname":"h","status":"s","version":"v","ports":{}}])"); },
      {} },
    { "node port a text",
      [](json& v) {
        v["nodes"] = json::parse(R"([{"hostname":"h","status":"s","version":"v","services":[],"ports":{"p":"1"}}])");
      },
      {} },
    { "node port null",
      [](json& v) {
        v["nodes"] = json::parse(R"([{"hostname":"h","status":"s","version":"v","services":[],"ports":{"p":null}}])");
      },
      {} },
    { "node service a number",
      [](json& v) {
        v["nodes"] = json::parse(R"([{"hostname":"h","status":"s","version":"v","services":[1],"ports":{}}])");
      },
      {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = minimal_bucket();
    c.change(value);
    if (c.expect) {
      bucket_settings s{};
      ASSERT_NO_THROW(s = read(value));
      c.expect(s);
    } else {
      EXPECT_THROW((void)read(value), reply_shape_error);
    }
  }
}
} // namespace

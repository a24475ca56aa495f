#include "management_encoder.hxx"

#include "core/error_codes.hxx"
#include "core/operations/management/bucket_create.hxx"
#include "core/operations/management/bucket_describe.hxx"
#include "core/operations/management/bucket_drop.hxx"
#include "core/operations/management/bucket_flush.hxx"
#include "core/operations/management/bucket_get.hxx"
#include "core/operations/management/bucket_get_all.hxx"
#include "core/operations/management/bucket_update.hxx"
#include "core/operations/management/cluster_describe.hxx"
#include "core/operations/management/cluster_developer_preview_enable.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using namespace tarnwick::core::management::bucket;
using tarnwick::core::protocol::durability_level;
using test::management::reply;

const auto ok = std::error_code{};
const auto invalid = errc::make_error_code(errc::common::invalid_argument);
const auto parsing = errc::make_error_code(errc::common::parsing_failure);
const auto not_found = errc::make_error_code(errc::common::bucket_not_found);
const auto internal = errc::make_error_code(errc::common::internal_server_failure);
const auto rate = errc::make_error_code(errc::common::rate_limited);
const auto exists = errc::make_error_code(errc::management::bucket_exists);
const auto not_flushable = errc::make_error_code(errc::management::bucket_not_flushable);
const auto timeout = errc::make_error_code(errc::common::unambiguous_timeout);

bucket_settings
every_setting()
{
  bucket_settings s{};
  s.name = "my bucket";
  s.ram_quota_mb = 256;
  s.bucket_type = bucket_type::tarnwick;
  s.max_expiry = 0;
  s.compression_mode = compression_mode::active;
  s.minimum_durability_level = durability_level::persist_to_majority;
  s.num_replicas = 2;
  s.replica_indexes = true;
  s.flush_enabled = false;
  s.eviction_policy = eviction_policy::full;
  s.conflict_resolution_type = conflict_resolution_type::custom;
  s.history_retention_collection_default = false;
  s.history_retention_bytes = 10;
  s.history_retention_seconds = 20;
  s.num_vbuckets = 128;
  s.storage_backend = storage_backend::tarnstore;
  // never sent
  s.uuid = "uuid";
  s.capabilities = { "cap" };
  s.nodes.resize(1);
  return s;
}

// The whole body of a create and of an update, each in its own field order.
TEST(BucketRequests, CreateAndUpdateBodies)
{
  struct body_case
  {
    std::string name;
    bool update;
    std::function<void(bucket_settings&)> change;
    std::string path;
    std::string body;
  };
  const std::vector<body_case> cases{
    { "create, every setting",
      false,
      [](bucket_settings&) {},
      "/pools/default/buckets",
      "name=my+bucket&bucketType=tarnwick&ramQuotaMB=256&replicaNumber=2&maxTTL=0&replicaIndex=1"
      "&historyRetentionCollectionDefault=false&historyRetentionBytes=10&historyRetentionSeconds=20"
      "&flushEnabled=0&numVBuckets=128&evictionPolicy=fullEviction&compressionMode=active"
      "&conflictResolutionType=custom&durabilityMinLevel=persistToMajority&storageBackend=tarnstore" },
    { "update, every setting",
      true,
      [](bucket_settings&) {},
      "/pools/default/buckets/my%20bucket",
      "&ramQuotaMB=256&replicaNumber=2&maxTTL=0&historyRetentionCollectionDefault=false"
      "&historyRetentionBytes=10&historyRetentionSeconds=20&replicaIndex=1&flushEnabled=0&numVBuckets=128"
      "&evictionPolicy=fullEviction&compressionMode=active&durabilityMinLevel=persistToMajority" },
    { "create, defaults",
      false,
      [](bucket_settings& s) {
        s = bucket_settings{};
        s.name = "a b";
      },
      "/pools/default/buckets",
      "name=a+b&ramQuotaMB=100" },
    { "update, defaults",
      true,
      [](bucket_settings& s) {
        s = bucket_settings{};
        s.name = "a b";
      },
      "/pools/default/buckets/a%20b",
      "" },
    { "update, quota only",
      true,
      [](bucket_settings& s) {
        s = bucket_settings{};
        s.name = "b";
        s.ram_quota_mb = 512;
      },
      "/pools/default/buckets/b",
      "&ramQuotaMB=512" },
    { "create, memcached",
      false,
      [](bucket_settings& s) {
        s = bucket_settings{};
        s.name = "m";
        s.bucket_type = bucket_type::memcached;
        s.num_replicas = 2;
        s.replica_indexes = false;
      },
      "/pools/default/buckets",
      "name=m&bucketType=memcached&ramQuotaMB=100&replicaIndex=0" },
    { "create, ephemeral",
      false,
      [](bucket_settings& s) {
        s = bucket_settings{};
        s.name = "e";
        s.bucket_type = bucket_type::ephemeral;
        s.num_replicas = 0;
        s.replica_indexes = true;
        s.eviction_policy = eviction_policy::not_recently_used;
      },
      "/pools/default/buckets",
      "name=e&bucketType=ephemeral&ramQuotaMB=100&replicaNumber=0&evictionPolicy=nruEviction" },
    { "create, unknown type",
      false,
      [](bucket_settings& s) {
        s = bucket_settings{};
        s.name = "u";
        s.num_replicas = 1;
        s.replica_indexes = true;
        s.minimum_durability_level = durability_level::none;
      },
      "/pools/default/buckets",
      "name=u&ramQuotaMB=100&replicaNumber=1&replicaIndex=1&durabilityMinLevel=none" },
    { "create, hostile name",
      false,
      [](bucket_settings& s) {
        s = bucket_settings{};
        s.name = "a&ramQuotaMB=1";
      },
      "/pools/default/buckets",
      "name=a%26ramQuotaMB%3d1&ramQuotaMB=100" },
    { "update, hostile name",
      true,
      [](bucket_settings& s) {
        s = bucket_settings{};
        s.name = "x/../y?z";
      },
      "/pools/default/buckets/x%2F..%2Fy%3Fz",
      "" },
  };
  test::management::encoder encoder{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = every_setting();
    c.change(settings);
    auto [ec, encoded] = c.update ? encoder.encode(bucket_update_request{ {}, settings })
                                  : encoder.encode(bucket_create_request{ {}, settings });
    ASSERT_FALSE(ec);
    EXPECT_EQ(encoded.method, "POST");
    EXPECT_EQ(encoded.path, c.path);
    EXPECT_EQ(encoded.body, c.body);
    EXPECT_EQ(encoded.headers.at("content-type"), "application/x-www-form-urlencoded");
  }
  auto [ec, encoded] = encoder.encode(bucket_update_request{ {}, bucket_settings{} });
  EXPECT_EQ(ec, invalid);
}

// Method, path, content type and body of the other seven.
TEST(BucketRequests, RequestLines)
{
  struct line_case
  {
    std::string name;
    std::pair<std::error_code, core::io::http_request> encoded;
    std::string method;
    std::string path;
    std::string body;
    bool form;
    bool idempotent;
  };
  test::management::encoder e{};
  bucket_get_request get{};
  get.name = "a b/c";
  bucket_drop_request drop{};
  drop.name = "x+y@z";
  bucket_flush_request flush{};
  flush.name = "f f";
  bucket_describe_request describe{};
  describe.name = "d;e";
  const std::vector<line_case> cases{
    { "get", e.encode(get), "GET", "/pools/default/buckets/a%20b%2Fc", "", false, true },
    { "get all", e.encode(bucket_get_all_request{}), "GET", "/pools/default/buckets", "", false, true },
    { "drop", e.encode(drop), "DELETE", "/pools/default/buckets/x+y@z", "", false, true },
    { "flush", e.encode(flush), "POST", "/pools/default/buckets/f%20f/controller/doFlush", "", false, false },
    { "describe", e.encode(describe), "GET", "/pools/default/b/d%3Be", "", false, true },
    { "cluster describe", e.encode(cluster_describe_request{}), "GET", "/pools/default", "", false, true },
    { "developer preview",
      e.encode(cluster_developer_preview_enable_request{}),
      "POST",
      "/settings/developerPreview",
      "enabled=true",
      true,
      false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& [ec, encoded] = c.encoded;
    ASSERT_FALSE(ec);
    EXPECT_EQ(encoded.method, c.method);
    EXPECT_EQ(encoded.path, c.path);
    EXPECT_EQ(encoded.body, c.body);
    EXPECT_EQ(encoded.headers.count("content-type"), c.form ? 1U : 0U);
    EXPECT_FALSE(encoded.secret_body);
  }
  EXPECT_TRUE(get.is_idempotent());
  EXPECT_TRUE(drop.is_idempotent());
  EXPECT_FALSE(flush.is_idempotent());
  EXPECT_FALSE(bucket_create_request{}.is_idempotent());
}

// What a request for the bucket `name` writes.
template<typename Request>
std::pair<std::error_code, core::io::http_request>
encode_named(const std::string& name)
{
  Request r{};
  if constexpr (std::is_same_v<Request, bucket_create_request> || std::is_same_v<Request, bucket_update_request>) {
    r.bucket.name = name;
  } else {
    r.name = name;
  }
  return test::management::encoder{}.encode(r);
}

// A name of "", "." or ".." would name another resource, or none: every bucket request refuses
// it before anything is written, the create (whose name travels in its form) too.
TEST(BucketRequests, NamesOfOtherResourcesAreRefused)
{
  using encode = std::function<std::pair<std::error_code, core::io::http_request>(const std::string&)>;
  const std::vector<std::pair<std::string, encode>> types{
    { "create", encode_named<bucket_create_request> }, { "update", encode_named<bucket_update_request> },
    { "get", encode_named<bucket_get_request> },       { "drop", encode_named<bucket_drop_request> },
    { "flush", encode_named<bucket_flush_request> },   { "describe", encode_named<bucket_describe_request> },
  };
  for (const auto& [type, encode_with] : types) {
    for (const std::string name : { "", ".", ".." }) {
      SCOPED_TRACE(type + " \"" + name + "\"");
      const auto [ec, encoded] = encode_with(name);
      EXPECT_EQ(ec, invalid);
      EXPECT_TRUE(encoded.method.empty());
      EXPECT_TRUE(encoded.body.empty());
    }
    // a name of dots that is none of them goes out
    SCOPED_TRACE(type);
    EXPECT_EQ(encode_with("...").first, ok);
  }
}

struct outcome
{
  std::error_code ec;
  std::string detail;
};

struct status_case
{
  std::uint32_t status;
  std::string body;
  std::error_code already;
  std::error_code ec;
  std::string detail;
};

core::http_error_context
context_with(std::error_code ec)
{
  core::http_error_context ctx{};
  ctx.ec = ec;
  return ctx;
}

template<typename Decode>
void
run_status_table(const std::vector<status_case>& cases, Decode&& decode)
{
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
    auto got = decode(context_with(c.already), reply(c.status, c.body));
    EXPECT_EQ(got.ec, c.ec) << got.ec.message();
    EXPECT_EQ(got.detail, c.detail);
  }
}

const std::string two_errors =
  R"({"errors":{"ramQuota":"RAM quota too small","name":"Bucket with given name already exists"}})";

TEST(BucketRequests, CreateAndUpdateReplies)
{
  const std::vector<status_case> create_cases{
    { 200, "", ok, ok, "" },
    { 202, "", ok, ok, "" },
    { 400, two_errors, ok, exists, "Bucket with given name already exists. RAM quota too small" },
    { 400, R"({"errors":{"b":"second","a":"first"}})", ok, invalid, "first. second" },
    { 400, R"({"errors":{}})", ok, invalid, "" },
    { 400, R"({"summary":"x"})", ok, invalid, "" },
    { 400, "not json", ok, parsing, "" },
    { 400, "[]", ok, parsing, "" },
    { 400, R"({"errors":[]})", ok, parsing, "" },
    { 400, R"({"errors":{"a":"Bucket with given name already exists","b":3}})", ok, parsing, "" },
    { 404, "", ok, not_found, "" },
    { 500, "", ok, internal, "" },
    { 429, "Limit(s) exceeded", ok, rate, "" },
    { 400, two_errors, timeout, timeout, "" },
  };
  run_status_table(create_cases, [](auto&& ctx, auto&& response) {
    auto got = bucket_create_request{}.make_response(std::move(ctx), std::move(response));
    return outcome{ got.ctx.ec, got.error_message };
  });
  auto update_cases = create_cases;
  update_cases[2].ec = invalid;
  run_status_table(update_cases, [](auto&& ctx, auto&& response) {
    auto got = bucket_update_request{}.make_response(std::move(ctx), std::move(response));
    EXPECT_TRUE(got.bucket.name.empty());
    return outcome{ got.ctx.ec, got.error_message };
  });
}

const std::string one_bucket = R"({"name":"b","uuid":"u","quota":{"rawRAM":209715200},"replicaNumber":1,
  "bucketType":"tarnwick","evictionPolicy":"valueOnly","conflictResolutionType":"seqno","controllers":{},"nodes":[]})";

TEST(BucketRequests, GetAndGetAllReplies)
{
  run_status_table(
    {
      { 200, one_bucket, ok, ok, "b/200" },
      { 200, "", ok, parsing, "/0" },
      { 200, R"({"name":"b"})", ok, parsing, "/0" },
      { 404, "", ok, not_found, "/0" },
      { 201, one_bucket, ok, internal, "/0" },
      { 429, "Limit(s) exceeded", ok, rate, "/0" },
      { 200, one_bucket, timeout, timeout, "/0" },
    },
    [](auto&& ctx, auto&& response) {
      auto got = bucket_get_request{}.make_response(std::move(ctx), std::move(response));
      return outcome{ got.ctx.ec, got.bucket.name + "/" + std::to_string(got.bucket.ram_quota_mb) };
    });
  run_status_table(
    {
      { 200, "[" + one_bucket + "," + one_bucket + "]", ok, ok, "2" },
      { 200, "[]", ok, ok, "0" },
      { 200, one_bucket, ok, parsing, "0" },
      { 200, "[" + one_bucket + ",{}]", ok, parsing, "0" },
      { 200, "", ok, parsing, "0" },
      { 404, "", ok, internal, "0" },
      { 200, "[]", timeout, timeout, "0" },
    },
    [](auto&& ctx, auto&& response) {
      auto got = bucket_get_all_request{}.make_response(std::move(ctx), std::move(response));
      return outcome{ got.ctx.ec, std::to_string(got.buckets.size()) };
    });
}

TEST(BucketRequests, DropFlushAndDeveloperPreviewReplies)
{
  const auto code_only = [](auto request) {
    return [request](auto&& ctx, auto&& response) {
      return outcome{ request.make_response(std::move(ctx), std::move(response)).ctx.ec, "" };
    };
  };
  run_status_table(
    {
      { 200, "", ok, ok, "" },
      { 202, "", ok, internal, "" },
      { 404, "", ok, not_found, "" },
      { 400, "Flush is disabled", ok, internal, "" },
      { 429, "Limit(s) exceeded", ok, rate, "" },
      { 500, "", ok, internal, "" },
      { 200, "", timeout, timeout, "" },
    },
    code_only(bucket_drop_request{}));
  run_status_table(
    {
      { 200, "", ok, ok, "" },
      { 400, R"({"_":"Flush is disabled for the bucket"})", ok, not_flushable, "" },
      { 400, "flush is disabled", ok, invalid, "" },
      { 400, "", ok, invalid, "" },
      { 404, "", ok, not_found, "" },
      { 202, "", ok, internal, "" },
      { 429, "Limit(s) exceeded", ok, rate, "" },
      { 500, "Flush is disabled", ok, internal, "" },
      { 400, "Flush is disabled", timeout, timeout, "" },
    },
    code_only(bucket_flush_request{}));
  run_status_table(
    {
      { 200, "", ok, ok, "" },
      { 400, "", ok, internal, "" },
      { 429, "Limit(s) exceeded", ok, rate, "" },
      { 200, "", timeout, timeout, "" },
    },
    code_only(cluster_developer_preview_enable_request{}));
}

TEST(BucketRequests, CapabilityNormalisation)
{
  const std::vector<std::pair<std::string, std::string>> cases{
    { "durableWrite", "durablewrite" },
    { "tombstoned_User_XATTRS", "tombstoneduserxattrs" },
    { "__", "" },
    { "a-b.C", "a-b.c" },
    { "\xc3\x89X", "\xc3\x89x" },
  };
  for (const auto& [name, normal] : cases) {
    EXPECT_EQ(normalize_capability_name(name), normal) << name;
  }
}

const std::string description = R"({
  "name": "b", "uuid": "u", "storageBackend": "basalt",
  "bucketCapabilities": ["durableWrite", "tombstoned_User_XATTRS", 7],
  "vBucketServerMap": {"numReplicas": 1, "vBucketMap": [[0, 1], [1, 0], [-1, -1], [0, 0], [2.7, 5]]},
  "nodesExt": [
    {"serverGroup": "g-b", "hostname": "n0", "services": {"kv": 11210, "kvSSL": 11207},
     "alternateAddresses": {"external": {"hostname": "e0", "ports": {"kv": 31210}}}},
    {"hostname": "skipped"},
    {"serverGroup": "g-a", "hostname": "n1", "services": {"kv": 11211},
     "alternateAddresses": {"external": {"ports": {"kv": 1}}}},
    {"serverGroup": "g-b", "services": {}}
  ]
})";

TEST(BucketRequests, BucketDescription)
{
  auto got = bucket_describe_request{}.make_response({}, reply(200, description));
  ASSERT_FALSE(got.ctx.ec) << got.ctx.ec.message();
  const auto& info = got.info;
  EXPECT_EQ(info.name, "b");
  EXPECT_EQ(info.number_of_nodes, 4U);
  EXPECT_EQ(info.number_of_replicas, 1U);
  EXPECT_EQ(info.storage_backend, storage_backend::basalt);
  EXPECT_EQ(info.bucket_capabilities, (std::vector<std::string>{ "durablewrite", "tombstoneduserxattrs" }));
  EXPECT_TRUE(info.has_capability("durable_write"));
  EXPECT_FALSE(info.has_capability("durable write"));
  ASSERT_EQ(info.server_groups.size(), 2U);
  EXPECT_EQ(info.server_groups.begin()->first, "g-a");
  const auto& b = info.server_groups.at("g-b");
  ASSERT_EQ(b.nodes.size(), 2U);
  const auto& n0 = b.nodes[0];
  EXPECT_EQ(n0.index, 0U);
  EXPECT_EQ(n0.hostname, "n0");
  EXPECT_EQ(n0.ports.plain, 11210);
  EXPECT_EQ(n0.ports.tls, 11207);
  EXPECT_EQ(n0.alternate_address.hostname, "e0");
  EXPECT_EQ(n0.alternate_address.ports.plain, 31210);
  EXPECT_EQ(n0.active_vbuckets, (std::set<std::uint16_t>{ 0, 3 }));
  EXPECT_EQ(n0.replica_vbuckets, (std::set<std::uint16_t>{ 1, 3 }));
  const auto& n1 = info.server_groups.at("g-a").nodes.at(0);
  EXPECT_EQ(n1.index, 1U);
  EXPECT_EQ(n1.ports.tls, 0);
  EXPECT_TRUE(n1.alternate_address.hostname.empty());
  EXPECT_EQ(n1.alternate_address.ports.plain, 0);
  EXPECT_EQ(n1.active_vbuckets, (std::set<std::uint16_t>{ 1 }));
  EXPECT_EQ(n1.replica_vbuckets, (std::set<std::uint16_t>{ 0 }));
  const auto& n2 = b.nodes[1];
  EXPECT_EQ(n2.index, 2U);
  EXPECT_EQ(n2.active_vbuckets, (std::set<std::uint16_t>{ 4 }));
  EXPECT_TRUE(n2.hostname.empty());

  run_status_table(
    {
      { 200, R"({"name":"b","uuid":"u"})", ok, ok, "b" },
      { 200, R"({"name":"b","uuid":"u","numReplicas":"x","storageBackend":"Basalt"})", ok, ok, "b" },
      { 404, "", ok, internal, "" },
      { 429, "Limit(s) exceeded", ok, rate, "" },
      { 200, "", ok, parsing, "" },
      { 200, R"({"name":"b"})", ok, parsing, "" },
      { 200, R"({"name":"b","uuid":"u","vBucketServerMap":{"vBucketMap":[["0"]]}})", ok, parsing, "" },
      { 200, R"({"name":"b","uuid":"u","vBucketServerMap":{"vBucketMap":[0]}})", ok, parsing, "" },
      { 200, R"({"name":"b","uuid":"u","vBucketServerMap":{"numReplicas":-1}})", ok, parsing, "" },
      { 200, R"({"name":"b","uuid":"u","nodesExt":[1]})", ok, parsing, "" },
      { 200, R"({"name":"b","uuid":"u","nodesExt":[{"serverGroup":"g","services":{"kv":"1"}}]})", ok, parsing, "" },
      { 200, description, timeout, timeout, "" },
    },
    [](auto&& ctx, auto&& response) {
      auto got = bucket_describe_request{}.make_response(std::move(ctx), std::move(response));
      if (got.ctx.ec) {
        EXPECT_TRUE(got.info.server_groups.empty());
      }
      return outcome{ got.ctx.ec, got.info.name };
    });
}

TEST(BucketRequests, ClusterDescription)
{
  const std::string nodes = R"({"nodes":[
    {"hostname":"h1","otpNode":"ns_1@h1","version":"7","os":"linux","status":"healthy","nodeUUID":"n1",
     "services":["kv","qryx","backup"]},
    {"hostname":"h2","otpNode":"ns_1@h2","version":"7","os":"linux","status":"warmup","services":["kv","fts"]}],
    "bucketNames":[{"bucketName":"b1","uuid":"u1"},{"bucketName":"b0","uuid":"u0"}]})";
  auto got = cluster_describe_request{}.make_response({}, reply(200, nodes));
  ASSERT_FALSE(got.ctx.ec);
  ASSERT_EQ(got.info.nodes.size(), 2U);
  EXPECT_EQ(got.info.nodes[0].node_uuid, "n1");
  EXPECT_EQ(got.info.nodes[0].otp_node, "ns_1@h1");
  EXPECT_EQ(got.info.nodes[0].services, (std::vector<std::string>{ "kv", "qryx", "backup" }));
  EXPECT_TRUE(got.info.nodes[1].node_uuid.empty());
  EXPECT_EQ(got.info.nodes[1].status, "warmup");
  EXPECT_EQ(
    got.info.services,
    (std::set<core::service_type>{ core::service_type::kv, core::service_type::query, core::service_type::search }));
  ASSERT_EQ(got.info.buckets.size(), 2U);
  EXPECT_EQ(got.info.buckets[0].name, "b1");
  EXPECT_EQ(got.info.buckets[1].uuid, "u0");

  run_status_table(
    {
      { 200, "{}", ok, ok, "0" },
      { 200, "", ok, parsing, "0" },
      { 200, "[]", ok, parsing, "0" },
      { 200, R"({"nodes":[{"hostname":"h","version":"7","os":"l","status":"s"}]})", ok, parsing, "0" },
      { 200,
        R"({"nodes":[{"hostname":"h","otpNode":"o","version":"7","os":"l","status":"s","services":[1]}]})",
        ok,
        parsing,
        "0" },
      { 200, R"({"bucketNames":[{"bucketName":"b","uuid":1}]})", ok, parsing, "0" },
      { 200, R"({"nodes":"x","bucketNames":{}})", ok, ok, "0" },
      { 500, nodes, ok, internal, "0" },
      { 200, nodes, timeout, timeout, "0" },
    },
    [](auto&& ctx, auto&& response) {
      auto got = cluster_describe_request{}.make_response(std::move(ctx), std::move(response));
      return outcome{ got.ctx.ec, std::to_string(got.info.nodes.size() + got.info.buckets.size()) };
    });
}
} // namespace

// vbucket ids are 16-bit: a map row past the last id names no vbucket rather than wrapping to 0.
TEST(BucketRequests, BucketDescriptionIgnoresMapRowsPastTheLastVbucketId)
{
  std::string rows{};
  for (std::size_t i = 0; i < 0x10000; ++i) {
    rows += "[0],";
  }
  rows += "[1]";
  const auto body = R"({"name":"b","uuid":"u","vBucketServerMap":{"vBucketMap":[)" + rows +
                    R"(]},"nodesExt":[{"serverGroup":"g","hostname":"n0"},{"serverGroup":"g","hostname":"n1"}]})";
  auto got = bucket_describe_request{}.make_response({}, reply(200, body));
  ASSERT_FALSE(got.ctx.ec) << got.ctx.ec.message();
  const auto& nodes = got.info.server_groups.at("g").nodes;
  ASSERT_EQ(nodes.size(), 2U);
  EXPECT_EQ(nodes[0].active_vbuckets.size(), 0x10000U);
  EXPECT_TRUE(nodes[1].active_vbuckets.empty());
}

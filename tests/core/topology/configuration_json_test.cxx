/*
 * Checks how the JSON text of a cluster map becomes a configuration, how configurations are
 * ordered by revision, and which maps are refused. Nodes can come from three places: "nodesExt",
 * the server list combined with "nodes", or "nodes" alone, and the three large maps below cover
 * one each. Every text goes through parse_json_text and then configuration_from_json. Accepted
 * maps are handed to a checking function of their table row, while refused ones are judged by the
 * kind of exception and a fragment of its message. No test depends on another.
 */
#include "core/topology/configuration_json.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core;
using topology::bucket_capability;
using topology::cluster_capability;
using topology::configuration;

// Lets exceptions through, so the caller decides what a refusal means; the malformed maps below
// call the two steps separately instead.
configuration
parse(const std::string& text)
{
  return topology::configuration_from_json(utils::json::parse_json_text(text));
}

// Extended node list, a bucket map with alternate addresses and capabilities.
const std::string nodes_ext_map = R"({
  "rev": 1073, "revEpoch": 2, "name": "tundra", "uuid": "b7c3", "nodeLocator": "vbucket",
  "collectionsManifestUid": "1a", "clusterName": "east", "clusterUUID": "c0ffee",
  "nodes": [{"hostname": "ignored:8091", "ports": {"direct": 1}, "tarnApiBase": "x"}],
  "nodesExt": [
    {"services": {"kv": 11210, "kvSSL": 11207, "mgmt": 8091, "mgmtSSL": 18091, "qryx": 8093,
                  "qryxSSL": 18093, "tzan": 8095, "tzanSSL": 18095, "fts": 8094, "ftsSSL": 18094,
                  "tapi": 8092, "tapiSSL": 18092, "eventingAdminPort": 8096, "eventingSSL": 18096,
                  "projector": 9999},
     "hostname": "10.0.0.1", "thisNode": true, "serverGroup": "Group 1", "nodeUUID": "n1",
     "appTelemetryPath": "/_appTelemetry",
     "alternateAddresses": {
       "external": {"hostname": "ext1.example.com", "ports": {"kv": 31210, "kvSSL": 31207, "mgmt": 38091}},
       "bare": {"hostname": "bare.example.com"}}},
    {"services": {"kv": 11210.0, "mgmt": 76746}, "hostname": "10.0.0.2", "thisNode": false},
    {"services": {}}
  ],
  "vBucketServerMap": {"numReplicas": 1, "serverList": ["10.0.0.9:1"],
                       "vBucketMap": [[0, 1], [1, -1], [-1, -1], [2, 0]]},
  "bucketCapabilities": ["xattr", "durableWrite", "unknownCap", "subdoc.ReplicaRead", "xattr"],
  "clusterCapabilities": {"qryx": ["costBasedOptimizer", "vectorSearch", "readFromReplica"],
                          "search": ["vectorSearch", "scopedSearchIndex", "indexAdvisor"],
                          "other": ["inlineFunctions"]}
})";

// A bucket map without "nodesExt": host names and key-value ports from the server list.
const std::string server_list_map = R"({
  "rev": 12, "name": "legacy", "nodeLocator": "vbucket",
  "nodes": [
    {"hostname": "h1:8091", "thisNode": true, "tarnApiBase": "http://h1:8092/legacy",
     "ports": {"direct": 1, "httpsTAPI": 18092, "httpsMgmt": 18091}},
    {"hostname": "h2:9000", "tarnApiBase": "http://h2:9092/legacy", "ports": {"httpsMgmt": 65535}},
    7
  ],
  "vBucketServerMap": {"numReplicas": 2,
                       "serverList": ["h1:11210", "h2:11211", "h3:11212", "h4:11213"],
                       "vBucketMap": [[0, 1, 2]]}
})";

// The bare "nodes" list of the oldest servers.
const std::string bare_nodes_map = R"({
  "rev": 3, "nodeLocator": "ketama",
  "nodes": [
    {"hostname": "m1:8091", "tarnApiBase": "http://m1:8092/", "thisNode": true,
     "ports": {"direct": 11210, "httpsTAPI": 0, "httpsMgmt": 65534}},
    {"hostname": "8091", "tarnApiBase": "http://[::1]:8092/b", "ports": {}}
  ]
})";

using check = std::function<void(const configuration&)>;

// One accepted map with the checks that belong to it. Checks common to all rows sit in the loop of
// the test, not in verify.
struct fixture
{
  std::string name;
  std::string json;
  check verify;
};

// An argument of std::nullopt demands that the port is absent, so a port filled in from the wrong
// source is noticed too.
void
expect_ports(const configuration::port_map& p,
             std::optional<std::uint16_t> kv,
             std::optional<std::uint16_t> mgmt,
             std::optional<std::uint16_t> views)
{
  EXPECT_EQ(p.key_value, kv);
  EXPECT_EQ(p.management, mgmt);
  EXPECT_EQ(p.views, views);
}

TEST(ConfigurationJson, Fixtures)
{
  const std::vector<fixture> fixtures = {
    { "nodesExt",
      nodes_ext_map,
      [](const configuration& c) {
        EXPECT_EQ(c.epoch, 2);
        EXPECT_EQ(c.rev, 1073);
        // With an epoch the text is "epoch:rev"; the later rows show "12" without an epoch and
        // "(none)" without either number.
        EXPECT_EQ(c.rev_str(), "2:1073");
        EXPECT_EQ(c.bucket, "tundra");
        EXPECT_EQ(c.uuid, "b7c3");
        EXPECT_EQ(c.node_locator, configuration::node_locator_type::vbucket);
        // Hexadecimal text without a prefix: "1a" is 26.
        EXPECT_EQ(c.collections_manifest_uid, 26U);
        EXPECT_EQ(c.cluster_name, "east");
        EXPECT_EQ(c.cluster_uuid, "c0ffee");
        EXPECT_FALSE(c.force);
        ASSERT_EQ(c.nodes.size(), 3U);
        const auto& n0 = c.nodes[0];
        EXPECT_TRUE(n0.this_node);
        // The index is the position in the list, which the entries of the partition map refer to.
        EXPECT_EQ(n0.index, 0U);
        EXPECT_EQ(n0.hostname, "10.0.0.1");
        EXPECT_EQ(n0.server_group, "Group 1");
        EXPECT_EQ(n0.node_uuid, "n1");
        EXPECT_EQ(n0.app_telemetry_path, "/_appTelemetry");
        const auto& plain = n0.services_plain;
        const auto& tls = n0.services_tls;
        // The port names ending in "SSL" fill the TLS set and the others the plain set; the
        // unknown "projector" is skipped.
        EXPECT_EQ(plain.key_value, 11210);
        EXPECT_EQ(plain.management, 8091);
        EXPECT_EQ(plain.query, 8093);
        EXPECT_EQ(plain.analytics, 8095);
        EXPECT_EQ(plain.search, 8094);
        EXPECT_EQ(plain.views, 8092);
        EXPECT_EQ(plain.eventing, 8096);
        EXPECT_EQ(tls.key_value, 11207);
        EXPECT_EQ(tls.management, 18091);
        EXPECT_EQ(tls.query, 18093);
        EXPECT_EQ(tls.analytics, 18095);
        EXPECT_EQ(tls.search, 18094);
        EXPECT_EQ(tls.views, 18092);
        EXPECT_EQ(tls.eventing, 18096);
        ASSERT_EQ(n0.alternate_addresses.size(), 2U);
        const auto& ext = n0.alternate_addresses.at("external");
        // The network name is the key of the JSON object, stored again inside the entry.
        EXPECT_EQ(ext.name, "external");
        EXPECT_EQ(ext.hostname, "ext1.example.com");
        // Only ports listed for the network itself appear. Views is missing there, and the node's
        // own 8092 is not copied in.
        expect_ports(ext.services_plain, 31210, 38091, std::nullopt);
        expect_ports(ext.services_tls, 31207, std::nullopt, std::nullopt);
        const auto& bare = n0.alternate_addresses.at("bare");
        EXPECT_EQ(bare.hostname, "bare.example.com");
        // An alternate address may leave out "ports", which gives empty port sets; a missing
        // hostname is refused in the malformed table.
        expect_ports(bare.services_plain, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_EQ(n0.endpoint("external", service_type::kv, true), "ext1.example.com:11207");
        // Goes from a host name back to the network: the bootstrap host matches the alternate host
        // name of the first node.
        EXPECT_EQ(c.select_network("ext1.example.com"), "external");

        const auto& n1 = c.nodes[1];
        EXPECT_FALSE(n1.this_node);
        EXPECT_EQ(n1.index, 1U);
        EXPECT_EQ(n1.services_plain.key_value, 11210);  // 11210.0
        // 76746 - 65536 = 11210, so an oversized port is reduced and not refused.
        EXPECT_EQ(n1.services_plain.management, 11210); // 76746 keeps its low 16 bits
        EXPECT_FALSE(n1.services_tls.key_value);
        EXPECT_FALSE(n1.app_telemetry_path);
        EXPECT_TRUE(n1.alternate_addresses.empty());
        // An absent server group is an empty string, whereas an absent telemetry path is an empty
        // optional.
        EXPECT_EQ(n1.server_group, "");

        // A node whose "services" object is empty is still kept. Dropping it would shift the
        // indexes of the nodes after it.
        const auto& n2 = c.nodes[2];
        EXPECT_EQ(n2.index, 2U);
        EXPECT_EQ(n2.hostname, "");
        EXPECT_FALSE(n2.services_plain.key_value);

        EXPECT_EQ(c.num_replicas, 1U);
        ASSERT_TRUE(c.vbmap);
        // One row for each partition, with the active server first and replicas after it; -1
        // stands for no server.
        EXPECT_EQ(*c.vbmap, (configuration::vbucket_map{ { 0, 1 }, { 1, -1 }, { -1, -1 }, { 2, 0 } }));
        // Row 1 is { 1, -1 }: column 0 gives server 1, and the -1 in column 1 comes back as an
        // empty optional, not as an index.
        EXPECT_EQ(c.server_by_vbucket(1, 0), 1U);
        EXPECT_EQ(c.server_by_vbucket(1, 1), std::nullopt);
        // Five texts leave three values: "unknownCap" is skipped and the second "xattr" falls
        // together with the first.
        EXPECT_EQ(c.bucket_capabilities,
                  (std::set{ bucket_capability::xattr,
                             bucket_capability::durable_write,
                             bucket_capability::subdoc_replica_read }));
        EXPECT_TRUE(c.supports_subdoc_read_replica());
        // a text counts only in its own group; other groups are skipped
        EXPECT_EQ(c.cluster_capabilities,
                  (std::set{ cluster_capability::cost_based_optimizer,
                             cluster_capability::read_from_replica,
                             cluster_capability::vector_search,
                             cluster_capability::scoped_search_index }));
      } },
    { "server list",
      server_list_map,
      [](const configuration& c) {
        // "revEpoch" is absent here, so only the revision number is printed.
        EXPECT_EQ(c.rev_str(), "12");
        EXPECT_EQ(c.node_locator, configuration::node_locator_type::vbucket);
        // four servers, three "nodes": three nodes
        ASSERT_EQ(c.nodes.size(), 3U);
        const auto& n0 = c.nodes[0];
        EXPECT_TRUE(n0.this_node);
        EXPECT_EQ(n0.hostname, "h1");                       // from the server list, not "hostname"
        // Three sources meet in one node: 11210 from the server list, 8091 from the end of
        // "hostname" and 8092 from the address in "tarnApiBase".
        expect_ports(n0.services_plain, 11210, 8091, 8092); // "direct" is not read here
        // "httpsMgmt" and "httpsTAPI" give the management and views ports; the key-value TLS port
        // has no source in this map and stays empty.
        expect_ports(n0.services_tls, std::nullopt, 18091, 18092);
        const auto& n1 = c.nodes[1];
        EXPECT_FALSE(n1.this_node);
        EXPECT_EQ(n1.hostname, "h2");
        // The second server list entry pairs with the second "nodes" element by position: 11211
        // from the former, 9000 and 9092 from the latter.
        expect_ports(n1.services_plain, 11211, 9000, 9092);
        expect_ports(n1.services_tls, std::nullopt, std::nullopt, std::nullopt); // 65535 ignored
        // The element 7 is passed over and not refused, so host and key-value port of the third
        // server remain and the other ports are empty.
        const auto& n2 = c.nodes[2];                                             // its "nodes" element is no object
        EXPECT_EQ(n2.index, 2U);
        EXPECT_EQ(n2.hostname, "h3");
        expect_ports(n2.services_plain, 11212, std::nullopt, std::nullopt);
        EXPECT_EQ(c.num_replicas, 2U);
        // The map has a single row, so the key can only fall into partition 0; column 2 of [0, 1,
        // 2] then gives server 2.
        EXPECT_EQ(c.map_key("abc", 2), (std::pair<std::uint16_t, std::optional<std::size_t>>{ 0, 2 }));
      } },
    { "bare nodes",
      bare_nodes_map,
      [](const configuration& c) {
        EXPECT_EQ(c.node_locator, configuration::node_locator_type::ketama);
        ASSERT_EQ(c.nodes.size(), 2U);
        const auto& n0 = c.nodes[0];
        EXPECT_TRUE(n0.this_node);
        EXPECT_EQ(n0.hostname, "m1");
        // With no server list to supply it, the key-value port comes from "direct", which the
        // previous row ignored.
        expect_ports(n0.services_plain, 11210, 8091, 8092);
        // 65534 is the largest port taken from these members; 65535 was ignored in the previous
        // row, as 0 is here.
        expect_ports(n0.services_tls, std::nullopt, 65534, std::nullopt); // 0 ignored, 65534 taken
        const auto& n1 = c.nodes[1];
        EXPECT_EQ(n1.hostname, "8091"); // no colon: the whole text is host and port text
        // The same text "8091" also serves as the management port. The views port is still found
        // as 8092 although the address [::1] contains colons of its own.
        expect_ports(n1.services_plain, std::nullopt, 8091, 8092);
        EXPECT_FALSE(c.vbmap);
        // Without a partition map the answer is partition 0 and no server, not an exception.
        EXPECT_EQ(c.map_key("abc", 0), (std::pair<std::uint16_t, std::optional<std::size_t>>{ 0, std::nullopt }));
      } },
    { "server list absent",
      R"({"nodeLocator": "vbucket", "nodes": [{"hostname": "x"}]})",
      [](const configuration& c) {
        // The vbucket locator without a server list yields no nodes. The element { "hostname": "x"
        // } is not read as a bare node, which would be refused for lacking "ports".
        EXPECT_TRUE(c.nodes.empty());
        EXPECT_EQ(c.rev_str(), "(none)");
      } },
    { "server list not an array",
      R"({"nodeLocator": "other", "nodes": [], "vBucketServerMap": {"serverList": 5}})",
      [](const configuration& c) {
        // A server list of another type is treated like a missing one, while a wrong type inside
        // the list is refused.
        EXPECT_TRUE(c.nodes.empty());
        // The unrecognised text "other" gives vbucket; the next row gets unknown because its
        // locator is not a string at all.
        EXPECT_EQ(c.node_locator, configuration::node_locator_type::vbucket);
        // The server map object is present but has neither of these members, so both stay empty
        // and are not set to zero.
        EXPECT_FALSE(c.vbmap);
        EXPECT_FALSE(c.num_replicas);
      } },
    { "locator not a string",
      R"({"nodeLocator": 42, "nodesExt": []})",
      [](const configuration& c) { EXPECT_EQ(c.node_locator, configuration::node_locator_type::unknown); } },
    { "capabilities of other types",
      R"({"nodesExt": [], "bucketCapabilities": "xattr", "clusterCapabilities": ["qryx"]})",
      [](const configuration& c) {
        // Capabilities in a container of the wrong type are ignored. Inside a proper array, an
        // element that is not a string makes the whole map fail.
        EXPECT_TRUE(c.bucket_capabilities.empty());
        EXPECT_TRUE(c.cluster_capabilities.empty());
      } },
    { "capability group not an array",
      R"({"nodesExt": [], "clusterCapabilities": {"qryx": "indexAdvisor", "search": ["vectorSearch"]}})",
      [](const configuration& c) {
        // The "qryx" group is skipped because it is a string and not an array, and "search" is
        // still read.
        EXPECT_EQ(c.cluster_capabilities, std::set{ cluster_capability::vector_search });
      } },
    { "manifest uid with prefix",
      R"({"nodesExt": [], "collectionsManifestUid": "0x1A"})",
      [](const configuration& c) { EXPECT_EQ(c.collections_manifest_uid, 26U); } },
    { "every bucket capability",
      R"({"nodesExt": [], "bucketCapabilities": [
        "tarnapi", "xattr", "dcp", "twhello", "touch", "cccp", "xdcrCheckpointing", "nodesExt",
        "collections", "durableWrite", "tombstonedUserXAttrs", "rangeScan", "nonDedupedHistory",
        "subdoc.ReplaceBodyWithXattr", "subdoc.DocumentMacroSupport", "subdoc.ReviveDocument",
        "dcp.IgnorePurgedTombstones", "preserve_expiry", "querySystemCollection",
        "mobileSystemCollection", "subdoc.ReplicaRead", "XATTR", "subdoc"]})",
      [](const configuration& c) {
        // 23 texts give 21 values: "XATTR" shows that case matters, and "subdoc" that part of a
        // name does not match.
        ASSERT_EQ(c.bucket_capabilities.size(), 21U);
        // std::set iterates in ascending order, so counting up from 0 to 20 proves that the
        // enumerators have no gaps and that each was produced. A new capability has to be added to
        // the row and to the count.
        std::uint8_t expected = 0;
        for (auto capability : c.bucket_capabilities) {
          EXPECT_EQ(static_cast<std::uint8_t>(capability), expected++);
        }
      } },
    { "every cluster capability",
      R"({"nodesExt": [], "clusterCapabilities": {
        "qryx": ["costBasedOptimizer", "indexAdvisor", "javaScriptFunctions", "inlineFunctions",
                 "enhancedPreparedStatements", "readFromReplica"],
        "search": ["vectorSearch", "scopedSearchIndex"]}})",
      [](const configuration& c) { EXPECT_EQ(c.cluster_capabilities.size(), 8U); } },
    { "negative and large numbers",
      R"({"nodesExt": [{"services": {"kv": -1}}], "revEpoch": -3, "rev": 9223372036854775807,
        "vBucketServerMap": {"numReplicas": 4294967297, "vBucketMap": [[65535, 32768, -1.9]]}})",
      [](const configuration& c) {
        // -1 keeps its low 16 bits, which makes 65535. That value is ignored for the legacy
        // "https" ports but is stored here.
        EXPECT_EQ(c.nodes.at(0).services_plain.key_value, 65535);
        EXPECT_EQ(c.epoch, -3);
        // The largest signed 64-bit number must arrive exactly; a detour through double would
        // round it.
        EXPECT_EQ(c.rev, INT64_MAX);
        // 4294967297 is 2^32 + 1, and its low 32 bits are 1.
        EXPECT_EQ(c.num_replicas, 1U);
        // Entries become signed 16-bit numbers: 65535 turns into -1, 32768 into -32768, and -1.9
        // loses its fraction and becomes -1.
        EXPECT_EQ(*c.vbmap, (configuration::vbucket_map{ { -1, -32768, -1 } }));
      } },
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    // Declared outside the macro, because the macro runs its statement in a block of its own and
    // verify needs the result. A throw here ends the whole test, so later rows do not run.
    configuration c;
    ASSERT_NO_THROW(c = parse(f.json));
    EXPECT_NE(c.id, uuid::uuid_t{});
    // A failed ASSERT inside verify leaves only that function, and the loop goes on with the next
    // row.
    f.verify(c);
  }
  // The id marks one parse and not the content: the same text read twice gives two ids.
  EXPECT_NE(parse(nodes_ext_map).id, parse(nodes_ext_map).id);
}

TEST(ConfigurationJson, RevisionOrder)
{
  // ascending; a map without "revEpoch" is older than any map with one, whatever its "rev"
  const std::vector<std::string> maps = {
    R"({"nodesExt": []})",
    R"({"nodesExt": [], "rev": 5})",
    R"({"nodesExt": [], "rev": 100000})",
    R"({"nodesExt": [], "revEpoch": 0})",
    R"({"nodesExt": [], "revEpoch": 0, "rev": 4})",
    R"({"nodesExt": [], "revEpoch": 0, "rev": 5})",
    R"({"nodesExt": [], "revEpoch": 1, "rev": 1})",
    R"({"nodesExt": [], "revEpoch": 2, "rev": 0})",
  };
  std::vector<configuration> parsed;
  for (const auto& text : maps) {
    parsed.push_back(parse(text));
  }
  // Compares all 64 ordered pairs, so each order is tested in both directions and each map against
  // itself.
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    for (std::size_t j = 0; j < parsed.size(); ++j) {
      // The epoch decides first: epoch 2 with rev 0 is newer than epoch 1 with rev 1. Under equal
      // epochs a missing "rev" is older than a present one, as with epoch 0 and rev 4.
      EXPECT_EQ(parsed[i] < parsed[j], i < j) << maps[i] << " < " << maps[j];
      EXPECT_EQ(parsed[i].same_revision(parsed[j]), i == j) << maps[i] << " == " << maps[j];
    }
  }
}

// Sorts refusals by exception type, so that a row fails when the right message arrives with the
// wrong type. The values key and out_of_range share std::out_of_range and differ only in the
// message.
enum class failure
{
  type,
  key,
  out_of_range,
  number,
  invalid_argument
};

// The order of the tests matters: std::out_of_range and std::invalid_argument both derive from
// std::logic_error, so testing the base first would report them as number.
failure
classify(const std::exception& e)
{
  if (dynamic_cast<const utils::json::type_error*>(&e) != nullptr) {
    return failure::type;
  }
  if (dynamic_cast<const std::out_of_range*>(&e) != nullptr) {
    // "'nodes' not found" becomes key, while "stoull argument out of range" and "invalid map<K, T>
    // key" become out_of_range.
    return std::string_view{ e.what() }.find("not found") != std::string_view::npos ? failure::key
                                                                                    : failure::out_of_range;
  }
  if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr) {
    return failure::invalid_argument;
  }
  // Only a logic_error that is neither of the two derived types above gets here; the rows expect
  // it where a boolean, string or null stands in place of a number.
  if (dynamic_cast<const std::logic_error*>(&e) != nullptr) {
    return failure::number;
  }
  return failure::type; // anything else is reported by the message check below
}

// One refused map. Both kind and message must match, since several rows share a kind and differ
// only in the text.
struct malformed
{
  std::string name;
  std::string json;
  failure kind;
  std::string message; // a part of what()
};

TEST(ConfigurationJson, MalformedMapsAreRefusedWhole)
{
  // A few rows need explaining. Elements such as 5 in "nodes" are skipped when a server list is
  // used, so only the list's port text can fail. The legacy hostname "host" has no colon, so all
  // of it is read as a port and fails, where "8091" passes. The uid "10000000000000000" is 2^64,
  // one more than fits.
  const std::vector<malformed> rows = {
    { "top level array", R"([])", failure::type, "object" },
    { "top level string", R"("map")", failure::type, "object" },
    { "top level null", R"(null)", failure::type, "object" },
    { "no nodes at all", R"({"rev": 1})", failure::key, "'nodes'" },
    { "no nodes with server list",
      R"({"nodeLocator": "vbucket", "vBucketServerMap": {"serverList": []}})",
      failure::key,
      "'nodes'" },
    { "nodes not an array", R"({"nodes": {}})", failure::type, "array" },
    { "nodesExt not an array", R"({"nodesExt": {}})", failure::type, "array" },
    { "nodesExt element not an object", R"({"nodesExt": [[]]})", failure::type, "object" },
    { "nodesExt without services",
      R"({"nodesExt": [{"services": {}}, {"hostname": "a"}]})",
      failure::out_of_range,
      "invalid map<K, T> key" },
    { "services not an object", R"({"nodesExt": [{"services": [11210]}]})", failure::type, "object" },
    { "boolean port", R"({"nodesExt": [{"services": {"kv": true}}]})", failure::number, "boolean" },
    { "string port", R"({"nodesExt": [{"services": {"mgmt": "8091"}}]})", failure::number, "string" },
    { "null port", R"({"nodesExt": [{"services": {"kvSSL": null}}]})", failure::number, "null" },
    { "hostname not a string", R"({"nodesExt": [{"services": {}, "hostname": 1}]})", failure::type, "string" },
    { "thisNode not a boolean", R"({"nodesExt": [{"services": {}, "thisNode": 1}]})", failure::type, "boolean" },
    { "serverGroup not a string", R"({"nodesExt": [{"services": {}, "serverGroup": null}]})", failure::type, "string" },
    { "appTelemetryPath not a string",
      R"({"nodesExt": [{"services": {}, "appTelemetryPath": 1}]})",
      failure::type,
      "string" },
    { "nodeUUID not a string", R"({"nodesExt": [{"services": {}, "nodeUUID": false}]})", failure::type, "string" },
    { "alternateAddresses not an object",
      R"({"nodesExt": [{"services": {}, "alternateAddresses": []}]})",
      failure::type,
      "object" },
    { "alternate address not an object",
      R"({"nodesExt": [{"services": {}, "alternateAddresses": {"e": 1}}]})",
      failure::type,
      "object" },
    { "alternate address without hostname",
      R"({"nodesExt": [{"services": {}, "alternateAddresses": {"e": {"ports": {}}}}]})",
      failure::key,
      "'hostname'" },
    { "alternate ports not an object",
      R"({"nodesExt": [{"services": {}, "alternateAddresses": {"e": {"hostname": "h", "ports": 1}}}]})",
      failure::type,
      "object" },
    { "alternate port a boolean",
      R"({"nodesExt": [{"services": {}, "alternateAddresses": {"e": {"hostname": "h", "ports": {"kv": false}}}}]})",
      failure::number,
      "boolean" },
    { "revEpoch a boolean", R"({"nodesExt": [], "revEpoch": true})", failure::number, "boolean" },
    { "rev a string", R"({"nodesExt": [], "rev": "12"})", failure::number, "string" },
    { "uuid not a string", R"({"nodesExt": [], "uuid": 5})", failure::type, "string" },
    { "name not a string", R"({"nodesExt": [], "name": ["b"]})", failure::type, "string" },
    { "clusterName not a string", R"({"nodesExt": [], "clusterName": 1})", failure::type, "string" },
    { "clusterUUID not a string", R"({"nodesExt": [], "clusterUUID": {}})", failure::type, "string" },
    { "manifest uid a number", R"({"nodesExt": [], "collectionsManifestUid": 26})", failure::type, "string" },
    { "manifest uid not hexadecimal",
      R"({"nodesExt": [], "collectionsManifestUid": "xyz"})",
      failure::invalid_argument,
      "invalid stoull argument" },
    { "manifest uid too large",
      R"({"nodesExt": [], "collectionsManifestUid": "10000000000000000"})",
      failure::out_of_range,
      "stoull argument out of range" },
    { "bucket capability not a string",
      R"({"nodesExt": [], "bucketCapabilities": ["xattr", 1]})",
      failure::type,
      "string" },
    { "cluster capability not a string",
      R"({"nodesExt": [], "clusterCapabilities": {"search": [null]}})",
      failure::type,
      "string" },
    { "server map not an object", R"({"nodesExt": [], "vBucketServerMap": []})", failure::type, "object" },
    { "numReplicas a boolean",
      R"({"nodesExt": [], "vBucketServerMap": {"numReplicas": false}})",
      failure::number,
      "boolean" },
    { "vBucketMap not an array",
      R"({"nodesExt": [], "vBucketServerMap": {"vBucketMap": {}}})",
      failure::type,
      "array" },
    { "vBucketMap row not an array",
      R"({"nodesExt": [], "vBucketServerMap": {"vBucketMap": [[0], 1]}})",
      failure::type,
      "array" },
    { "vBucketMap entry a boolean",
      R"({"nodesExt": [], "vBucketServerMap": {"vBucketMap": [[0, true]]}})",
      failure::number,
      "boolean" },
    { "vBucketMap entry a string",
      R"({"nodesExt": [], "vBucketServerMap": {"vBucketMap": [["0"]]}})",
      failure::number,
      "string" },
    { "server list entry not a string",
      R"({"nodeLocator": "vbucket", "nodes": [{}], "vBucketServerMap": {"serverList": [1]}})",
      failure::type,
      "string" },
    { "server list port not a number",
      R"({"nodeLocator": "vbucket", "nodes": [5], "vBucketServerMap": {"serverList": ["h:x"]}})",
      failure::invalid_argument,
      "invalid stoul argument" },
    { "server list port beyond 32 bits",
      R"({"nodeLocator": "vbucket", "nodes": [5], "vBucketServerMap": {"serverList": ["h:4294967296"]}})",
      failure::out_of_range,
      "stoul argument out of range" },
    { "legacy node without ports",
      R"({"nodes": [{"hostname": "h:1", "tarnApiBase": "http://h:2/"}]})",
      failure::out_of_range,
      "invalid map<K, T> key" },
    { "legacy node without hostname",
      R"({"nodes": [{"ports": {}, "tarnApiBase": "http://h:2/"}]})",
      failure::out_of_range,
      "invalid map<K, T> key" },
    { "legacy node without tarnApiBase",
      R"({"nodes": [{"ports": {}, "hostname": "h:1"}]})",
      failure::out_of_range,
      "invalid map<K, T> key" },
    { "legacy node in server list without ports",
      R"({"nodeLocator": "vbucket", "nodes": [{"hostname": "h:1", "tarnApiBase": "http://h:2/"}],
          "vBucketServerMap": {"serverList": ["h:11210"]}})",
      failure::out_of_range,
      "invalid map<K, T> key" },
    { "legacy node not an object", R"({"nodes": [7]})", failure::type, "object" },
    { "legacy ports not an object",
      R"({"nodes": [{"ports": 1, "hostname": "h:1", "tarnApiBase": "http://h:2/"}]})",
      failure::type,
      "object" },
    { "legacy port a boolean",
      R"({"nodes": [{"ports": {"direct": true}, "hostname": "h:1", "tarnApiBase": "http://h:2/"}]})",
      failure::number,
      "boolean" },
    { "legacy hostname without digits",
      R"({"nodes": [{"ports": {}, "hostname": "host", "tarnApiBase": "http://h:2/"}]})",
      failure::invalid_argument,
      "invalid stoul argument" },
    { "legacy hostname port empty",
      R"({"nodes": [{"ports": {}, "hostname": "host:", "tarnApiBase": "http://h:2/"}]})",
      failure::invalid_argument,
      "invalid stoul argument" },
    { "tarnApiBase without port",
      R"({"nodes": [{"ports": {}, "hostname": "h:1", "tarnApiBase": "http://h/default"}]})",
      failure::invalid_argument,
      "invalid stoul argument" },
    { "tarnApiBase without slash",
      R"({"nodes": [{"ports": {}, "hostname": "h:1", "tarnApiBase": "h"}]})",
      failure::invalid_argument,
      "invalid stoul argument" },
    { "tarnApiBase not a string",
      R"({"nodes": [{"ports": {}, "hostname": "h:1", "tarnApiBase": 8092}]})",
      failure::type,
      "string" },
    // the failure is in the last element: nothing of the earlier ones survives
    { "bad last node",
      R"({"rev": 9, "nodesExt": [{"services": {"kv": 1}}, {"services": {"kv": 1}}, {"services": {"kv": "1"}}]})",
      failure::number,
      "string" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Stays outside the try block, so that broken JSON in a row is not counted as the expected
    // refusal.
    const auto value = utils::json::parse_json_text(r.json);
    try {
      const auto config = topology::configuration_from_json(value);
      // Runs only when a map that should be refused was accepted; the node count hints at how far
      // the parser got.
      ADD_FAILURE() << "accepted, " << config.nodes.size() << " nodes";
    } catch (const std::exception& e) {
      // Both checks are non-fatal, so a row with the wrong kind still reports its message and the
      // remaining rows still run.
      EXPECT_EQ(classify(e), r.kind) << e.what();
      EXPECT_NE(std::string_view{ e.what() }.find(r.message), std::string_view::npos) << e.what();
    }
  }
}
} // namespace

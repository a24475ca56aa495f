/*
 * Checks the cluster map type from address lookup to key routing. The tests cover ports and host
 * names per network, node matching, revision order, the way from a key through its vbucket to a
 * node index, and blank maps built from endpoints. Small builder functions supply the nodes and
 * maps, and most tests walk a table of rows holding inputs with the expected result. Some tests
 * change their map between checks, so the order of statements inside them matters.
 */
#include "core/topology/configuration.hxx"

#include "tests/support/log_capture.hxx"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core;
using topology::configuration;

// The node has different port numbers for its own services and for "external", so a result shows
// which set was read. Management exists only in the node's own plain ports, which lets the rows
// below tell a lookup in the alternate ports from one in the node's. The "blank" alternate has
// neither host name nor ports, so it is a known network with nothing in it.
configuration::node
node_with_alternate()
{
  configuration::node n;
  n.hostname = "10.0.0.1";
  n.services_plain.key_value = 11210;
  n.services_plain.management = 8091;
  n.services_tls.key_value = 11207;
  configuration::alternate_address external;
  external.name = "external";
  external.hostname = "ext.example.com";
  external.services_plain.key_value = 31210;
  external.services_tls.key_value = 31207;
  // The map key and the name member hold the same text, and both node builders rely on "external"
  // being present under this key.
  n.alternate_addresses.emplace("external", external);
  configuration::alternate_address blank;
  blank.name = "blank";
  n.alternate_addresses.emplace("blank", blank);
  return n;
}

TEST(ServiceType, TextForm)
{
  EXPECT_EQ(fmt::format("{}", service_type::kv), "kv");
  EXPECT_EQ(fmt::format("{}", service_type::query), "query");
  EXPECT_EQ(fmt::format("{}", service_type::analytics), "analytics");
  EXPECT_EQ(fmt::format("{}", service_type::search), "search");
  EXPECT_EQ(fmt::format("{}", service_type::views), "views");
  EXPECT_EQ(fmt::format("{}", service_type::mgmt), "mgmt");
  EXPECT_EQ(fmt::format("{}", service_type::eventing), "eventing");
  // A value outside the services named above still has to format as plain text, because log lines
  // and traces print the service.
  EXPECT_EQ(fmt::format("{}", static_cast<service_type>(7)), "unknown");
}

TEST(ConfigurationNode, PortsHostsAndEndpointsPerNetwork)
{
  const auto n = node_with_alternate();
  const auto unknown_service = static_cast<service_type>(7);
  struct row
  {
    std::string network;
    service_type type;
    bool tls;
    std::uint16_t port;
    std::string host;
    std::optional<std::string> endpoint;
  };
  // The loop passes 99 as the default port, so 99 in the port column means that no port was found.
  // The endpoint column has no default and shows the same lack as nullopt. Where the two columns
  // differ, as for management on "external" (99 but ":8091"), port_or read the alternate ports
  // while endpoint combined the alternate host with the node's own port.
  const std::vector<row> rows = {
    { "default", service_type::kv, false, 11210, "10.0.0.1", "10.0.0.1:11210" },
    { "default", service_type::kv, true, 11207, "10.0.0.1", "10.0.0.1:11207" },
    { "default", service_type::mgmt, false, 8091, "10.0.0.1", "10.0.0.1:8091" },
    { "default", service_type::mgmt, true, 99, "10.0.0.1", std::nullopt },
    { "default", service_type::query, false, 99, "10.0.0.1", std::nullopt },
    { "default", unknown_service, false, 99, "10.0.0.1", std::nullopt },
    // the alternate network's own ports; the endpoint keeps the node's own port
    { "external", service_type::kv, false, 31210, "ext.example.com", "ext.example.com:11210" },
    { "external", service_type::kv, true, 31207, "ext.example.com", "ext.example.com:11207" },
    // the alternate map lacks management: the default, not the node's own port
    { "external", service_type::mgmt, false, 99, "ext.example.com", "ext.example.com:8091" },
    { "external", service_type::search, false, 99, "ext.example.com", std::nullopt },
    { "external", unknown_service, true, 99, "ext.example.com", std::nullopt },
    // a known network with an empty host name keeps it empty
    { "blank", service_type::kv, false, 99, "", ":11210" },
    // an unknown network falls back to the default addresses
    { "internal", service_type::kv, false, 11210, "10.0.0.1", "10.0.0.1:11210" },
    { "internal", service_type::mgmt, true, 99, "10.0.0.1", std::nullopt },
  };
  for (const auto& r : rows) {
    // Three expectations share one row, so the trace names the network, service and TLS flag when
    // one of them fails.
    SCOPED_TRACE(fmt::format("{} {} tls={}", r.network, r.type, r.tls));
    EXPECT_EQ(n.port_or(r.network, r.type, r.tls, 99), r.port);
    EXPECT_EQ(n.hostname_for(r.network), r.host);
    EXPECT_EQ(n.endpoint(r.network, r.type, r.tls), r.endpoint);
  }
  // The overload without a network reads the node's own ports: key_value over TLS is set, so 11207
  // wins over the default 1, while eventing is not set and gives the default back.
  EXPECT_EQ(n.port_or(service_type::kv, true, 1), 11207);
  EXPECT_EQ(n.port_or(service_type::eventing, false, 1), 1);
}

// Both nodes share port numbers and differ in host names, so host matching decides which one is
// found. Only the second offers query, on 8093, and neither is marked as this_node, a state that
// the tests below start from before they set marks themselves.
configuration
two_node_map()
{
  configuration config;
  auto first = node_with_alternate();
  first.index = 0;
  auto second = node_with_alternate();
  second.index = 1;
  second.hostname = "10.0.0.2";
  // The entry already exists in the copied node, so this changes its host name and keeps its ports
  // 31210 and 31207. The "blank" entry stays the same in both nodes.
  second.alternate_addresses["external"].hostname = "ext2.example.com";
  second.services_plain.query = 8093;
  config.nodes = { first, second };
  return config;
}

TEST(ConfigurationNode, UnknownNetworkLogsOneDebugLine)
{
  const auto n = node_with_alternate();
  // The capture has to exist before the lookups, since it is what collects their log lines.
  tarnwick::test::log_capture capture;
  (void)n.port_or("default", service_type::kv, false, 0);
  (void)n.port_or("external", service_type::kv, false, 0);
  (void)n.hostname_for("default");
  (void)n.hostname_for("external");
  // Lookups on known networks must stay silent; a line here would also upset the count of two
  // below.
  EXPECT_TRUE(capture.take().empty());

  (void)n.port_or("internal", service_type::analytics, true, 0);
  (void)n.hostname_for("internal");
  // One line comes from each of the two lookups, in call order. The analytics port is not set on
  // this node either, yet the fallback is still logged, and the text names the service but not the
  // TLS flag.
  const auto records = capture.take();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].level, logger::level::debug);
  EXPECT_EQ(records[0].function, "tarnwick::core::topology::configuration::node::port_or");
  EXPECT_EQ(records[0].message,
            R"(requested network "internal" is not found, fallback to "default" port of analytics service)");
  EXPECT_EQ(records[1].level, logger::level::debug);
  EXPECT_EQ(records[1].function, "tarnwick::core::topology::configuration::node::hostname_for");
  EXPECT_EQ(records[1].message, R"(requested network "internal" is not found, fallback to "default" host)");
}

TEST(Configuration, HasNode)
{
  const auto config = two_node_map();
  struct row
  {
    std::string network;
    service_type type;
    bool tls;
    std::string host;
    std::string port;
    bool expected;
  };
  // Host and port must match on the same node, using the addresses of the requested network; the
  // node's own address does not match under "external". The port text is read as a number and cut
  // to 16 bits: 76746 - 65536 = 11210. A service that the node lacks compares as port 0, which is
  // why "0" matches query on the first node. Text without a usable number gives false, not an
  // exception.
  const std::vector<row> rows = {
    { "default", service_type::kv, false, "10.0.0.1", "11210", true },
    { "default", service_type::kv, false, "10.0.0.2", "11210", true },
    { "default", service_type::kv, true, "10.0.0.2", "11207", true },
    { "default", service_type::kv, true, "10.0.0.2", "11210", false },
    { "default", service_type::kv, false, "10.0.0.3", "11210", false },
    { "default", service_type::kv, false, "10.0.0.1", "11210abc", true },     // trailing characters ignored
    { "default", service_type::kv, false, "10.0.0.1", "  +11210", true },     // blanks and sign allowed
    { "default", service_type::kv, false, "10.0.0.1", "abc", false },         // no number
    { "default", service_type::kv, false, "10.0.0.1", "", false },            // no number
    { "default", service_type::kv, false, "10.0.0.1", "99999999999", false }, // beyond 32 bits
    { "default", service_type::kv, false, "10.0.0.1", "76746", true },        // low 16 bits: 11210
    { "default", service_type::query, false, "10.0.0.1", "0", true },         // lacks the service
    { "default", service_type::query, false, "10.0.0.2", "8093", true },
    { "external", service_type::kv, false, "ext2.example.com", "31210", true },
    { "external", service_type::kv, false, "10.0.0.2", "11210", false },
    { "DEFAULT", service_type::kv, false, "10.0.0.1", "11210", true },   // unknown network: default
    { "default", service_type::kv, false, "10.0.0.1 ", "11210", false }, // exact host comparison
  };
  for (const auto& r : rows) {
    // The quotes around the port make empty text and leading blanks visible in a failure message.
    EXPECT_EQ(config.has_node(r.network, r.type, r.tls, r.host, r.port), r.expected)
      << r.network << " " << r.host << " '" << r.port << "'";
  }
}

TEST(Configuration, IndexForThisNode)
{
  auto config = two_node_map();
  try {
    (void)config.index_for_this_node();
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    // Only runtime_error is caught here; an exception of another type would leave the test body
    // and be reported by GoogleTest as a failure.
    EXPECT_STREQ(e.what(), "no nodes marked as this_node");
  }
  // The second node is marked first on purpose. With only that mark the answer is 1; once the
  // first node is marked too the answer drops to 0, which shows that the first marked node in list
  // order wins.
  config.nodes[1].this_node = true;
  EXPECT_EQ(config.index_for_this_node(), 1U);
  config.nodes[0].this_node = true;
  EXPECT_EQ(config.index_for_this_node(), 0U);
}

TEST(Configuration, SelectNetwork)
{
  auto config = two_node_map();
  // This must run before the mark is set: the name matches the first node's "external" address,
  // but without a marked node the result is still "default".
  EXPECT_EQ(config.select_network("ext.example.com"), "default"); // no node marked
  config.nodes[0].this_node = true;
  struct row
  {
    std::string bootstrap;
    std::string expected;
  };
  // With node 0 marked, only its addresses are compared. "ext2.example.com" belongs to node 1 and
  // so gives "default", the same answer as a name that matches nothing.
  const std::vector<row> rows = {
    { "10.0.0.1", "default" },
    { "ext.example.com", "external" },
    { "ext2.example.com", "default" }, // only marked nodes count
    { "10.0.0.2", "default" },
    { "nowhere", "default" },
    { "", "blank" }, // the empty alternate host name matches
  };
  for (const auto& r : rows) {
    EXPECT_EQ(config.select_network(r.bootstrap), r.expected) << r.bootstrap;
  }
  // the node's own host name wins over a matching alternate address
  config.nodes[0].alternate_addresses["external"].hostname = "10.0.0.1";
  // Both the node's own host name and its "external" address now equal the bootstrap text, so the
  // result depends only on which is compared first.
  EXPECT_EQ(config.select_network("10.0.0.1"), "default");
}

TEST(Configuration, RevisionOrderAndText)
{
  using opt = std::optional<std::int64_t>;
  // A row's position in the table is its rank, so rows must be added in strictly ascending order.
  // A missing epoch or revision sorts below any present number, even a negative one. Rows with
  // epoch 0 and revision missing or 0 both print "0:0" but are different revisions, so the text
  // cannot serve as an identity.
  struct row
  {
    opt epoch;
    opt rev;
    std::string text;
  };
  // in ascending revision order
  const std::vector<row> rows = {
    { std::nullopt, std::nullopt, "(none)" },
    { std::nullopt, -5, "-5" },
    { std::nullopt, 42, "42" },
    { std::nullopt, 1000, "1000" },
    { -1, std::nullopt, "-1:0" },
    { -1, 7, "-1:7" },
    { 0, std::nullopt, "0:0" },
    { 0, 0, "0:0" },
    { 0, 999, "0:999" },
    { 7, std::nullopt, "7:0" },
    { 7, 1, "7:1" },
    { 8, 0, "8:0" },
  };
  // Only epoch and revision are copied, so the id and nodes take no planned part in the
  // comparison; the text is just the expected output.
  auto make = [](const row& r) {
    configuration c;
    c.epoch = r.epoch;
    c.rev = r.rev;
    return c;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto a = make(rows[i]);
    EXPECT_EQ(a.rev_str(), rows[i].text);
    // The inner loop covers all 12 x 12 ordered pairs, including a row with itself. That checks
    // both directions of the order and that neither operator holds between equal revisions.
    for (std::size_t j = 0; j < rows.size(); ++j) {
      const auto b = make(rows[j]);
      SCOPED_TRACE(fmt::format("{} vs {}", rows[i].text, rows[j].text));
      // Epoch decides before revision: {none, 1000} is older than {-1, none}, and {0, 999} is
      // older than {7, none}.
      EXPECT_EQ(a < b, i < j);
      EXPECT_EQ(a > b, i > j);
      EXPECT_EQ(a.same_revision(b), i == j);
    }
  }
  // a map that omits the epoch after one that had it is older, whatever its revision
  EXPECT_LT(make({ std::nullopt, 1'000'000, "" }), make({ 1, 1, "" }));
}

// Builds a map in which the same row is repeated for all vbuckets. The chosen node then depends
// only on the column, while the vbucket number depends on the key and the row count. The node
// count is independent of the entries, so a row can name a node that does not exist.
configuration
map_with_rows(std::size_t rows, std::vector<std::int16_t> row_entries, std::size_t node_count)
{
  configuration config;
  // With zero rows the map is present but empty, which is a different case from a configuration
  // whose vbmap was not set.
  config.vbmap = configuration::vbucket_map(rows, row_entries);
  config.nodes.resize(node_count);
  for (std::size_t i = 0; i < node_count; ++i) {
    config.nodes[i].index = i;
  }
  return config;
}

TEST(Configuration, MapKey)
{
  using result = std::pair<std::uint16_t, std::optional<std::size_t>>;
  struct row
  {
    std::string name;
    configuration config;
    std::string key;
    std::size_t replica;
    result expected;
  };
  // Has nodes but no vbmap, so a lookup has nothing to take a row count from.
  configuration no_map;
  no_map.nodes.resize(2);
  // The hash value modulo the row count gives the vbucket: 13604 % 1024 = 292 for "abc", and 19444
  // gives 1012 with 1024 rows, 52 with 64 and 0 with one. The replica number then picks the
  // column, so { 1, 0 } sends replica 0 to node 1 and replica 1 to node 0. When no node can be
  // named the vbucket is still reported; without rows it is 0, as there is nothing to divide by.
  const std::vector<row> rows = {
    // "abc": CRC-32 0x352441C2, bits 16..30 give 13604
    { "abc 1024", map_with_rows(1024, { 1, 0 }, 2), "abc", 0, { 292, 1 } },
    { "abc replica", map_with_rows(1024, { 1, 0 }, 2), "abc", 1, { 292, 0 } },
    // "123456789": CRC-32 0xCBF43926, bits 16..30 give 19444
    { "check 1024", map_with_rows(1024, { 0, 1 }, 2), "123456789", 0, { 1012, 0 } },
    { "check 64", map_with_rows(64, { 0, 1 }, 2), "123456789", 0, { 52, 0 } },
    { "check 1", map_with_rows(1, { 0 }, 1), "123456789", 0, { 0, 0 } },
    { "empty key", map_with_rows(1024, { 0 }, 1), "", 0, { 0, 0 } },
    { "no map", no_map, "abc", 0, { 0, std::nullopt } },
    { "no rows", map_with_rows(0, {}, 2), "abc", 0, { 0, std::nullopt } },
    { "negative entry", map_with_rows(1024, { -1, 0 }, 2), "abc", 0, { 292, std::nullopt } },
    { "column beyond row", map_with_rows(1024, { 0 }, 2), "abc", 1, { 292, std::nullopt } },
    { "column far beyond", map_with_rows(1024, { 0 }, 2), "abc", 1000, { 292, std::nullopt } },
    { "empty rows", map_with_rows(1024, {}, 2), "abc", 0, { 292, std::nullopt } },
    { "entry names no node", map_with_rows(1024, { 2 }, 2), "abc", 0, { 292, std::nullopt } },
    { "entry with no nodes", map_with_rows(1024, { 0 }, 0), "abc", 0, { 292, std::nullopt } },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.config.map_key(r.key, r.replica), r.expected);
    // The same key goes in again as raw bytes, because both overloads must agree on vbucket and
    // node.
    std::vector<std::byte> bytes;
    for (char c : r.key) {
      bytes.push_back(static_cast<std::byte>(c));
    }
    EXPECT_EQ(r.config.map_key(bytes, r.replica), r.expected);
  }
}

TEST(Configuration, MapKeyUsesAllBytes)
{
  // bytes from 0x80 up and NUL bytes take part in the hash
  const auto config = map_with_rows(1024, { 0 }, 1);
  // The explicit length keeps all three bytes; built from the literal alone, the string would end
  // at the NUL and hold just "a".
  const std::string with_nul("a\0b", 3);
  const std::string high("\xff\x80", 2);
  // zlib's crc32: "a\0b" 0x15E87871 -> 5608; "\xff\x80" 0x3F456CAD -> 16197
  EXPECT_EQ(config.map_key(with_nul, 0).first, 5608 % 1024);
  // Where char is signed these two bytes are negative, but the hash has to treat them as 255 and
  // 128. The upper half 0x3F45 is 16197, so the vbucket is 837.
  EXPECT_EQ(config.map_key(high, 0).first, 16197 % 1024);
}

TEST(Configuration, ServerByVbucket)
{
  // Only the three nodes are wanted from the builder; its empty map is replaced on the next line.
  configuration config = map_with_rows(0, {}, 3);
  // Rows differ in length, so the column must be checked against the row in use and not against
  // the first one. Entry 3 is one past the last of the three nodes.
  config.vbmap = configuration::vbucket_map{ { 0, 1, -1 }, { 2, 0 }, { 3 }, {} };
  struct row
  {
    std::uint16_t vbucket;
    std::size_t column;
    std::optional<std::size_t> expected;
  };
  const std::vector<row> rows = {
    { 0, 0, 0 },
    { 0, 1, 1 },
    { 0, 2, std::nullopt }, // negative entry
    { 0, 3, std::nullopt }, // beyond the row
    { 1, 0, 2 },
    { 1, 1, 0 },
    { 2, 0, std::nullopt },     // index 3 of three nodes
    { 3, 0, std::nullopt },     // empty row
    { 4, 0, std::nullopt },     // beyond the map
    { 65535, 0, std::nullopt }, // beyond the map
  };
  for (const auto& r : rows) {
    EXPECT_EQ(config.server_by_vbucket(r.vbucket, r.column), r.expected) << r.vbucket << "/" << r.column;
  }
  // Comes after the table, whose rows need the map. Without a map even vbucket 0 has no server.
  config.vbmap.reset();
  EXPECT_EQ(config.server_by_vbucket(0, 0), std::nullopt);
}

TEST(Configuration, SupportsSubdocReadReplica)
{
  configuration config;
  EXPECT_FALSE(config.supports_subdoc_read_replica());
  // An unrelated capability must not switch the feature on. The set keeps growing, so the last
  // check also holds with both capabilities present.
  config.bucket_capabilities.insert(topology::bucket_capability::xattr);
  EXPECT_FALSE(config.supports_subdoc_read_replica());
  config.bucket_capabilities.insert(topology::bucket_capability::subdoc_replica_read);
  EXPECT_TRUE(config.supports_subdoc_read_replica());
}

TEST(MakeBlankConfiguration, ForOneNode)
{
  // Two calls with equal arguments show that the id is made afresh per call and not derived from
  // the host and port.
  const auto a = topology::make_blank_configuration("node1", 11210, 0);
  const auto b = topology::make_blank_configuration("node1", 11210, 0);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.id, uuid::uuid_t{});
  // Epoch and revision are present zeros, not missing values, so by the order tested above this
  // blank map is newer than one without an epoch and older than one with revision 0:1.
  EXPECT_EQ(a.epoch, 0);
  EXPECT_EQ(a.rev, 0);
  EXPECT_EQ(a.rev_str(), "0:0");
  EXPECT_FALSE(a.force);
  ASSERT_EQ(a.nodes.size(), 1U);
  EXPECT_TRUE(a.nodes[0].this_node);
  EXPECT_EQ(a.nodes[0].index, 0U);
  EXPECT_EQ(a.nodes[0].hostname, "node1");
  EXPECT_EQ(a.nodes[0].services_plain.key_value, 11210);
  EXPECT_EQ(a.nodes[0].services_tls.key_value, 0); // present even when 0
  EXPECT_FALSE(a.nodes[0].services_plain.management);
  EXPECT_FALSE(a.vbmap);
  EXPECT_FALSE(a.bucket);
}

TEST(MakeBlankConfiguration, FromEndpoints)
{
  const std::vector<std::pair<std::string, std::string>> endpoints = {
    { "a.example.com", "11210" },
    { "b.example.com", "76746" }, // low 16 bits: 11210
    { "c.example.com", " -1" },   // low 16 bits: 65535
  };
  for (bool tls : { false, true }) {
    for (bool force : { false, true }) {
      const auto config = topology::make_blank_configuration(endpoints, tls, force);
      EXPECT_EQ(config.force, force);
      EXPECT_EQ(config.rev_str(), "0:0");
      ASSERT_EQ(config.nodes.size(), 3U);
      // Port texts are cut to 16 bits: 76746 - 65536 = 11210, and -1 wraps to 65535.
      const std::uint16_t ports[] = { 11210, 11210, 65535 };
      for (std::size_t i = 0; i < 3; ++i) {
        const auto& n = config.nodes[i];
        EXPECT_EQ(n.index, i);
        // Endpoints alone do not say which node the client is connected to, so none is marked,
        // unlike in the one-node form.
        EXPECT_FALSE(n.this_node);
        EXPECT_EQ(n.hostname, endpoints[i].first);
        EXPECT_EQ((tls ? n.services_tls : n.services_plain).key_value, ports[i]);
        // The port goes into the set chosen by the TLS flag, and the other set must stay without a
        // value, not hold 0.
        EXPECT_FALSE((tls ? n.services_plain : n.services_tls).key_value);
      }
    }
  }
  EXPECT_TRUE(topology::make_blank_configuration({}, false, false).nodes.empty());
}

// Here unusable port text raises an exception, whereas has_node answers false for it. The accepted
// range is that of a signed 32-bit number, so 2147483648 and -2147483649 are the first values
// outside it on either side.
TEST(MakeBlankConfiguration, BadPortTextEscapes)
{
  struct row
  {
    std::string port;
    bool out_of_range;
    std::string message;
  };
  const std::vector<row> rows = {
    { "x", false, "invalid stol argument" },
    { "", false, "invalid stol argument" },
    { "2147483648", true, "stol argument out of range" },
    { "-2147483649", true, "stol argument out of range" },
    { "99999999999999999999999", true, "stol argument out of range" },
  };
  for (const auto& r : rows) {
    try {
      (void)topology::make_blank_configuration({ { "a", "1" }, { "b", r.port } }, false, false);
      // The first endpoint is good, so reaching this line would mean that the bad second one did
      // not stop the whole call.
      ADD_FAILURE() << "accepted '" << r.port << "'";
    } catch (const std::out_of_range& e) {
      // The two exception types are siblings, so the handlers cannot take each other's case; the
      // flag checks that the right one was thrown.
      EXPECT_TRUE(r.out_of_range) << r.port;
      EXPECT_EQ(e.what(), r.message);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(r.out_of_range) << r.port;
      EXPECT_EQ(e.what(), r.message);
    }
  }
  // The lowest accepted number is 0x80000000 in 32 bits, whose low 16 bits are 0.
  EXPECT_EQ(
    topology::make_blank_configuration({ { "a", "-2147483648" } }, false, false).nodes[0].services_plain.key_value, 0);
}
} // namespace

/*
 * Exercises origin, which holds credentials, options and a list of nodes, and hands out node
 * addresses in turn. The list comes from a connection string, a single host and port, set_nodes or
 * a cluster map, and is shuffled unless preserve_bootstrap_nodes_order is set. Tests that compare
 * an exact order therefore set that option. next_address moves a cursor round the list, and
 * exhausted tells that the last node has been handed out; restarting, copying, moving and loading
 * a new list each have their own effect on that cursor.
 */
#include "core/origin.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/connection_string.hxx"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {
using tarnwick::core::cluster_credentials;
using tarnwick::core::cluster_options;
using tarnwick::core::origin;
using tarnwick::core::topology::configuration;
using tarnwick::core::utils::parse_connection_string;
using node_list = origin::node_list;

origin
from_connection_string(const std::string& text)
{
  return origin{ cluster_credentials{ "user", "secret" }, parse_connection_string(text) };
}

TEST(Origin, NodesFromConnectionString)
{
  struct row
  {
    std::string text;
    node_list nodes;
  };
  // A host without a port gets one from the scheme or its =http suffix: 11210, 11207 for
  // tarnwicks, 8091 for http, 18091 for https and "0" for an unknown scheme. An IPv6 address loses
  // its brackets. The values true, on and yes all keep the order.
  const std::vector<row> table{
    { "a,b:12000?preserve_bootstrap_nodes_order=true", { { "a", "11210" }, { "b", "12000" } } },
    { "tarnwicks://a,[::1]:1?preserve_bootstrap_nodes_order=on", { { "a", "11207" }, { "::1", "1" } } },
    { "http://a=http?preserve_bootstrap_nodes_order=yes", { { "a", "8091" } } },
    { "https://10.0.0.1?preserve_bootstrap_nodes_order=yes", { { "10.0.0.1", "18091" } } },
    { "ftp://a?preserve_bootstrap_nodes_order=yes", { { "a", "0" } } },
    { "tarnwick://", {} },
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.text);
    const auto o = from_connection_string(r.text);
    EXPECT_EQ(o.nodes(), r.nodes);
    EXPECT_EQ(o.connection_string(), r.text);
    EXPECT_FALSE(o.exhausted());
    EXPECT_EQ(o.username(), "user");
    EXPECT_EQ(o.password(), "secret");
  }
  const auto o = from_connection_string(table[0].text);
  // Host and port are joined, and the quotes are part of each string.
  EXPECT_EQ(o.quoted_hostnames(), (std::vector<std::string>{ R"("a:11210")", R"("b:12000")" }));
}

TEST(Origin, NodesAreShuffledUnlessPreserved)
{
  // Already in sorted order, so a sorted copy of a shuffled list can be compared with it directly.
  const node_list written{
    { "n1", "11210" }, { "n2", "11210" }, { "n3", "11210" }, { "n4", "11210" }, { "n5", "11210" }
  };
  // A set of whole lists, so its size is the number of different orders seen.
  std::set<node_list> orders;
  for (int i = 0; i < 200; ++i) {
    auto o = from_connection_string("n1,n2,n3,n4,n5");
    auto sorted = o.nodes();
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, written);
    orders.insert(o.nodes());
    // Replacing the list shuffles it again, so each round adds two draws.
    o.set_nodes(written);
    orders.insert(o.nodes());
  }
  // 400 uniform draws from 120 orders: seeing only a handful would mean there is no shuffle.
  EXPECT_GT(orders.size(), 20U);

  origin preserved{ from_connection_string("n1,n2,n3,n4,n5?preserve_bootstrap_nodes_order=true") };
  EXPECT_EQ(preserved.nodes(), written);
  preserved.set_nodes({ { "z", "1" }, { "y", "2" } });
  EXPECT_EQ(preserved.nodes(), (node_list{ { "z", "1" }, { "y", "2" } }));
}

TEST(Origin, NextAddressCyclesOverTheNodes)
{
  cluster_options options{};
  options.preserve_bootstrap_nodes_order = true;
  origin o{ {}, "A", "1", options };
  o.set_nodes({ { "A", "1" }, { "B", "2" }, { "C", "3" } });

  struct step
  {
    const char* host;
    bool exhausted_after;
  };
  // The flag turns true as the last node is handed out, not on the call after it. That next call
  // wraps round to A and clears the flag.
  const std::vector<step> steps{ { "A", false }, { "B", false }, { "C", true }, { "A", false },
                                 { "B", false }, { "C", true },  { "A", false } };
  for (const auto& s : steps) {
    const auto [host, port] = o.next_address();
    EXPECT_EQ(host, s.host);
    EXPECT_EQ(o.exhausted(), s.exhausted_after) << s.host;
  }
  // The last step handed out A, so without the restart B would come next.
  o.restart();
  EXPECT_FALSE(o.exhausted());
  EXPECT_EQ(o.next_address().first, "A");

  // With one node, each call hands out the last one, so the flag is true after each. The numeric
  // port is kept as text.
  origin single{ {}, "only", std::uint16_t{ 11210 }, {} };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(single.next_address(), (origin::node_entry{ "only", "11210" }));
    EXPECT_TRUE(single.exhausted());
  }
  EXPECT_TRUE(single.connection_string().empty());
}

TEST(Origin, NextAddressWithoutNodesIsAnError)
{
  origin empty{};
  // An empty list throws and does not return an empty address, so a caller has to be ready for
  // that.
  EXPECT_THROW((void)empty.next_address(), std::out_of_range);
  auto o = from_connection_string("tarnwick://");
  EXPECT_THROW((void)o.next_address(), std::out_of_range);
}

TEST(Origin, CopiesStartOverAndMovesKeepTheCursor)
{
  auto source = from_connection_string("a,b,c?preserve_bootstrap_nodes_order=true");
  (void)source.next_address();
  (void)source.next_address();
  (void)source.next_address();
  // Three calls have used up the three nodes, which puts the cursor at the end for the copies
  // below.
  ASSERT_TRUE(source.exhausted());

  origin copy{ source };
  // A copy takes the nodes but neither the cursor nor the connection string.
  EXPECT_FALSE(copy.exhausted());
  EXPECT_TRUE(copy.connection_string().empty());
  EXPECT_EQ(copy.nodes(), source.nodes());
  EXPECT_EQ(copy.next_address().first, "a");

  auto assigned = from_connection_string("x?preserve_bootstrap_nodes_order=true");
  assigned = source;
  EXPECT_FALSE(assigned.exhausted());
  // Assignment replaces the nodes but leaves the target its own connection string, so here the two
  // no longer match.
  EXPECT_EQ(assigned.connection_string(), "x?preserve_bootstrap_nodes_order=true");
  EXPECT_EQ(assigned.next_address().first, "a");
  // The line above handed out a. Self-assignment must not rewind the cursor as assignment from
  // another origin does, so b comes next.
  auto& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.next_address().first, "b");

  auto partly = from_connection_string("a,b,c?preserve_bootstrap_nodes_order=true");
  (void)partly.next_address();
  // A move takes the connection string and the cursor along: a is already handed out, so b
  // follows.
  origin moved{ std::move(partly) };
  EXPECT_EQ(moved.connection_string(), "a,b,c?preserve_bootstrap_nodes_order=true");
  EXPECT_EQ(moved.next_address().first, "b");
  EXPECT_EQ(moved.next_address().first, "c");
  EXPECT_TRUE(moved.exhausted());
  origin move_assigned{};
  move_assigned = std::move(moved);
  // The state of being at the end moves too, and the next call wraps round to a.
  EXPECT_TRUE(move_assigned.exhausted());
  EXPECT_EQ(move_assigned.next_address().first, "a");
}

TEST(Origin, JsonHasNodesAndOptionsButNoCredentials)
{
  origin o{ cluster_credentials{ "user", "hunter2" }, "h", std::uint16_t{ 11210 }, {} };
  const auto text = o.to_json();
  // Only the beginning is compared, because the options part goes on with values that are not
  // fixed here, such as the nameserver.
  EXPECT_EQ(
    text.rfind(R"({"bootstrap_nodes":[{"hostname":"h","port":"11210"}],"options":{"bootstrap_timeout":"10000ms",)", 0),
    0U)
    << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
  const auto json = nlohmann::json::parse(text);
  // Just bootstrap_nodes and options: there is no entry for credentials, masked or otherwise.
  EXPECT_EQ(json.size(), 2U);
  EXPECT_EQ(json.at("options").at("network"), "auto");
}

// The management port is set even when key_value is empty, so a node without a key-value port
// still has a port that must not be used in its place.
configuration::port_map
kv_ports(std::optional<std::uint16_t> key_value)
{
  configuration::port_map ports{};
  ports.key_value = key_value;
  ports.management = 8091;
  return ports;
}

// n0: own and external addresses; n1: no plain key-value port of its own, external plain only;
// n2: own addresses only.
configuration
three_node_map()
{
  configuration config{};
  configuration::node n0{};
  n0.hostname = "n0";
  n0.services_plain = kv_ports(11210);
  n0.services_tls = kv_ports(11207);
  n0.alternate_addresses["external"] = { "external", "ext0", kv_ports(31210), kv_ports(31207) };
  configuration::node n1{};
  n1.index = 1;
  n1.hostname = "n1";
  n1.services_plain = kv_ports(std::nullopt);
  n1.services_tls = kv_ports(11207);
  n1.alternate_addresses["external"] = { "external", "ext1", kv_ports(31211), kv_ports(std::nullopt) };
  configuration::node n2{};
  n2.index = 2;
  n2.hostname = "n2";
  n2.services_plain = kv_ports(11212);
  n2.services_tls = kv_ports(11208);
  config.nodes = { n0, n1, n2 };
  return config;
}

TEST(Origin, NodesFromClusterMap)
{
  struct row
  {
    std::string network;
    bool tls;
    node_list expected;
  };
  // A node without a key-value port for the chosen mode is left out, like n1 in the first row. A
  // node without an address for the network uses its own, like n2 under external. One that has
  // such an address but no port there is dropped: n1 is missing from external TLS although its own
  // 11207 exists.
  const std::vector<row> table{
    { "default", false, { { "n0", "11210" }, { "n2", "11212" } } },
    { "default", true, { { "n0", "11207" }, { "n1", "11207" }, { "n2", "11208" } } },
    { "external", false, { { "ext0", "31210" }, { "ext1", "31211" }, { "n2", "11212" } } },
    { "external", true, { { "ext0", "31207" }, { "n2", "11208" } } },
    { "unknown-net", false, { { "n0", "11210" }, { "n2", "11212" } } },
  };
  const auto config = three_node_map();
  for (const auto& r : table) {
    SCOPED_TRACE(r.network + (r.tls ? " tls" : " plain"));
    cluster_options options{};
    options.network = r.network;
    options.enable_tls = r.tls;
    options.preserve_bootstrap_nodes_order = true;
    // The seed is handed out before the map is loaded, so the cursor has moved. Loading must
    // rewind it, or the first address would not be the front of the new list.
    origin o{ {}, "seed", "1", options };
    (void)o.next_address();
    o.set_nodes_from_config(config);
    EXPECT_EQ(o.nodes(), r.expected);
    EXPECT_EQ(o.next_address(), r.expected.front());

    // Building from another origin and a map has to give the same list as loading the map
    // afterwards.
    origin taken{ origin{ {}, "seed", "1", options }, config };
    EXPECT_EQ(taken.nodes(), r.expected);

    // Nodes from a map are shuffled too, so both lists are sorted before they are compared.
    options.preserve_bootstrap_nodes_order = false;
    origin shuffled{ {}, "seed", "1", options };
    shuffled.set_nodes_from_config(config);
    auto sorted = shuffled.nodes();
    std::sort(sorted.begin(), sorted.end());
    auto expected = r.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
  }

  cluster_options options{};
  options.network = "default";
  origin o{ {}, "seed", "1", options };
  // A map without nodes empties the list; the seed is not kept as a fallback.
  o.set_nodes_from_config(configuration{});
  EXPECT_TRUE(o.nodes().empty());
}
} // namespace

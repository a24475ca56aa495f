// Which copies a replica read asks, from the partition map's row, the nodes' server groups and
// the read preference. One partition, so every key maps to the one row of each case.

#include "core/impl/replica_selection.hxx"
#include "core/topology/configuration.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test::kv_replicas {
namespace {
using core::read_preference;
using core::impl::readable_node;

// One case of the table below: the topology, the caller's preference and the copies expected back.
// The position in row is the copy number and the value there is a node index, with -1 for a copy
// that has no node.
struct selection_case
{
  const char* name;
  // Bounds the columns read: 2 allows columns 0 to 2, an absent count allows column 0 alone, and 3
  // over a row of two columns still gives only copies 0 and 1.
  std::optional<std::uint32_t> num_replicas;
  // the one row of the partition map; empty: no map at all
  std::vector<std::int16_t> row;
  // one server group per node
  std::vector<std::string> groups;
  // A value outside the enumeration, such as the 7 cast in the last case, filters nothing, just as
  // none does.
  read_preference preference;
  std::string preferred;
  // the copy numbers asked (0 the active copy)
  std::vector<std::size_t> asked;
};

// Turns a case into the smallest configuration the selection needs: a replica count, at most one
// partition row, and one node per entry of groups.
std::shared_ptr<const core::topology::configuration>
configuration_of(const selection_case& c)
{
  auto config = std::make_shared<core::topology::configuration>();
  config->num_replicas = c.num_replicas;
  // With an empty row vbmap stays unset, which differs from a map with an empty row; the selection
  // then gives no copies although the replica count is 2.
  if (!c.row.empty()) {
    config->vbmap = core::topology::configuration::vbucket_map{ c.row };
  }
  for (std::size_t i = 0; i < c.groups.size(); ++i) {
    core::topology::configuration::node node{};
    // The index equals the position in groups, so a row value of 1 means the node whose group is
    // groups[1].
    node.index = i;
    node.hostname = "127.0.0.1";
    node.server_group = c.groups[i];
    config->nodes.push_back(node);
  }
  return config;
}

TEST(ReplicaSelection, CopiesAskedByMapGroupsAndPreference)
{
  const auto none = read_preference::none;
  const auto group = read_preference::server_group;
  const auto group_or_all = read_preference::server_group_or_all;
  // Skipped copies don't renumber the later ones. In the row { 0, 5, 1 } over two nodes, column 1
  // names node 5, which does not exist, so copies 0 and 2 are asked.
  const std::vector<selection_case> cases{
    { "all in the preferred group", 2, { 0, 1, 2 }, { "A", "A", "A" }, group, "A", { 0, 1, 2 } },
    { "only copy 1 in B, server_group", 2, { 0, 1, 2 }, { "A", "B", "A" }, group, "B", { 1 } },
    { "only copy 1 in B, server_group_or_all", 2, { 0, 1, 2 }, { "A", "B", "A" }, group_or_all, "B", { 1 } },
    { "only copy 1 in B, none", 2, { 0, 1, 2 }, { "A", "B", "A" }, none, "B", { 0, 1, 2 } },
    { "no node in the group, server_group", 2, { 0, 1, 2 }, { "A", "B", "A" }, group, "C", {} },
    { "no node in the group, server_group_or_all", 2, { 0, 1, 2 }, { "A", "B", "A" }, group_or_all, "C", { 0, 1, 2 } },
    { "server_group without a preferred group", 2, { 0, 1, 2 }, { "", "", "" }, group, "", {} },
    { "server_group_or_all without a preferred group picks the ungrouped nodes",
      2,
      { 0, 1, 2 },
      { "A", "", "A" },
      group_or_all,
      "",
      { 1 } },
    { "replica count absent: the active copy only", std::nullopt, { 0, 1, 2 }, { "A", "A", "A" }, none, "", { 0 } },
    { "a hole in column 2", 2, { 0, 1, -1 }, { "A", "A", "A" }, none, "", { 0, 1 } },
    { "a hole in the active column", 1, { -1, 1 }, { "A", "A" }, none, "", { 1 } },
    { "three replicas over a row of two columns", 3, { 0, 1 }, { "A", "A" }, none, "", { 0, 1 } },
    { "a node beyond the node list", 2, { 0, 5, 1 }, { "A", "A" }, none, "", { 0, 2 } },
    { "two copies on one node both count", 1, { 0, 0 }, { "A" }, group, "A", { 0, 1 } },
    { "no partition map", 2, {}, { "A", "A", "A" }, none, "", {} },
    { "an unknown preference reads every copy",
      1,
      { 0, 1 },
      { "A", "B" },
      static_cast<read_preference>(7),
      "B",
      { 0, 1 } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<readable_node> expected{};
    for (const auto i : c.asked) {
      // The first member marks a replica, so it is false only for copy 0.
      expected.push_back({ i != 0, i });
    }
    // Vectors compare element by element, so the order of the copies is checked too: ascending
    // copy number.
    EXPECT_EQ(core::impl::effective_nodes({ "default", "key" }, configuration_of(c), c.preference, c.preferred),
              expected);
  }
}
} // namespace
} // namespace tarnwick::test::kv_replicas

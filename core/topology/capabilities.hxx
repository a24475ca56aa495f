#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::core::topology {
// Features a bucket announces in its cluster map ("bucketCapabilities").
enum class bucket_capability : std::uint8_t
{
  tarnapi = 0,
  xattr = 1,
  dcp = 2,
  twhello = 3,
  touch = 4,
  cccp = 5,
  xdcr_checkpointing = 6,
  nodes_ext = 7,
  collections = 8,
  durable_write = 9,
  tombstoned_user_xattrs = 10,
  range_scan = 11,
  non_deduped_history = 12,
  subdoc_replace_body_with_xattr = 13,
  subdoc_document_macro_support = 14,
  subdoc_revive_document = 15,
  dcp_ignore_purged_tombstones = 16,
  preserve_expiry = 17,
  query_system_collection = 18,
  mobile_system_collection = 19,
  subdoc_replica_read = 20,
};

// Features the cluster announces, grouped by service ("clusterCapabilities").
enum class cluster_capability : std::uint8_t
{
  cost_based_optimizer = 0,
  index_advisor = 1,
  javascript_functions = 2,
  inline_functions = 3,
  enhanced_prepared_statements = 4,
  read_from_replica = 5,
  vector_search = 6,
  scoped_search_index = 7,
};

// The server's name of a bucket capability ("xdcrCheckpointing", "subdoc.ReplicaRead", ...), or
// nothing for a text the client does not know.
std::optional<bucket_capability>
bucket_capability_from_server_name(std::string_view name);

// The server's name of a cluster capability within its group ("qryx" or "search"), or nothing
// when the group does not list that text.
std::optional<cluster_capability>
cluster_capability_from_server_name(std::string_view group, std::string_view name);
} // namespace tarnwick::core::topology

#include "core/topology/capabilities.hxx"

#include <array>
#include <utility>

namespace tarnwick::core::topology {
namespace {
constexpr std::array<std::pair<std::string_view, bucket_capability>, 21> bucket_capability_names{ {
  { "tarnapi", bucket_capability::tarnapi },
  { "xattr", bucket_capability::xattr },
  { "dcp", bucket_capability::dcp },
  { "twhello", bucket_capability::twhello },
  { "touch", bucket_capability::touch },
  { "cccp", bucket_capability::cccp },
  { "xdcrCheckpointing", bucket_capability::xdcr_checkpointing },
  { "nodesExt", bucket_capability::nodes_ext },
  { "collections", bucket_capability::collections },
  { "durableWrite", bucket_capability::durable_write },
  { "tombstonedUserXAttrs", bucket_capability::tombstoned_user_xattrs },
  { "rangeScan", bucket_capability::range_scan },
  { "nonDedupedHistory", bucket_capability::non_deduped_history },
  { "subdoc.ReplaceBodyWithXattr", bucket_capability::subdoc_replace_body_with_xattr },
  { "subdoc.DocumentMacroSupport", bucket_capability::subdoc_document_macro_support },
  { "subdoc.ReviveDocument", bucket_capability::subdoc_revive_document },
  { "dcp.IgnorePurgedTombstones", bucket_capability::dcp_ignore_purged_tombstones },
  { "preserve_expiry", bucket_capability::preserve_expiry },
  { "querySystemCollection", bucket_capability::query_system_collection },
  { "mobileSystemCollection", bucket_capability::mobile_system_collection },
  { "subdoc.ReplicaRead", bucket_capability::subdoc_replica_read },
} };

struct cluster_capability_name
{
  std::string_view group;
  std::string_view name;
  cluster_capability value;
};

constexpr std::array<cluster_capability_name, 8> cluster_capability_names{ {
  { "qryx", "costBasedOptimizer", cluster_capability::cost_based_optimizer },
  { "qryx", "indexAdvisor", cluster_capability::index_advisor },
  { "qryx", "javaScriptFunctions", cluster_capability::javascript_functions },
  { "qryx", "inlineFunctions", cluster_capability::inline_functions },
  { "qryx", "enhancedPreparedStatements", cluster_capability::enhanced_prepared_statements },
  { "qryx", "readFromReplica", cluster_capability::read_from_replica },
  { "search", "vectorSearch", cluster_capability::vector_search },
  { "search", "scopedSearchIndex", cluster_capability::scoped_search_index },
} };
} // namespace

std::optional<bucket_capability>
bucket_capability_from_server_name(std::string_view name)
{
  for (const auto& [text, value] : bucket_capability_names) {
    if (text == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<cluster_capability>
cluster_capability_from_server_name(std::string_view group, std::string_view name)
{
  for (const auto& entry : cluster_capability_names) {
    if (entry.group == group && entry.name == name) {
      return entry.value;
    }
  }
  return std::nullopt;
}
} // namespace tarnwick::core::topology

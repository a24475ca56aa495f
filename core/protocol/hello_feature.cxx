#include "core/protocol/hello_feature.hxx"

namespace tarnwick::core::protocol {
std::string_view
to_string(hello_feature value) noexcept
{
  switch (value) {
    case hello_feature::tls:
      return "tls";
    case hello_feature::tcp_nodelay:
      return "tcp_nodelay";
    case hello_feature::mutation_seqno:
      return "mutation_seqno";
    case hello_feature::tcp_delay:
      return "tcp_delay";
    case hello_feature::xattr:
      return "xattr";
    case hello_feature::xerror:
      return "xerror";
    case hello_feature::select_bucket:
      return "select_bucket";
    case hello_feature::snappy:
      return "snappy";
    case hello_feature::json:
      return "json";
    case hello_feature::duplex:
      return "duplex";
    case hello_feature::clustermap_change_notification:
      return "clustermap_change_notification";
    case hello_feature::unordered_execution:
      return "unordered_execution";
    case hello_feature::tracing:
      return "tracing";
    case hello_feature::alt_request_support:
      return "alt_request_support";
    case hello_feature::sync_replication:
      return "sync_replication";
    case hello_feature::collections:
      return "collections";
    case hello_feature::open_tracing:
      return "open_tracing";
    case hello_feature::preserve_ttl:
      return "preserve_ttl";
    case hello_feature::vattr:
      return "vattr";
    case hello_feature::point_in_time_recovery:
      return "point_in_time_recovery";
    case hello_feature::subdoc_create_as_deleted:
      return "subdoc_create_as_deleted";
    case hello_feature::subdoc_document_macro_support:
      return "subdoc_document_macro_support";
    case hello_feature::replace_body_with_xattr:
      return "replace_body_with_xattr";
    case hello_feature::resource_units:
      return "resource_units";
    case hello_feature::subdoc_replica_read:
      return "subdoc_replica_read";
    case hello_feature::deduplicate_not_my_vbucket_clustermap:
      return "deduplicate_not_my_vbucket_clustermap";
    case hello_feature::subdoc_binary_xattr:
      return "subdoc_binary_xattr";
  }
  return "unknown";
}

bool
is_known_hello_feature(std::uint16_t value) noexcept
{
  return to_string(static_cast<hello_feature>(value)) != "unknown";
}
} // namespace tarnwick::core::protocol

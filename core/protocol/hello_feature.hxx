#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

namespace tarnwick::core::protocol {
// Feature identifiers negotiated with HELLO.
enum class hello_feature : std::uint16_t
{
  tls = 0x02,
  tcp_nodelay = 0x03,
  mutation_seqno = 0x04,
  tcp_delay = 0x05,
  xattr = 0x06,
  xerror = 0x07,
  select_bucket = 0x08,
  snappy = 0x0a,
  json = 0x0b,
  duplex = 0x0c,
  clustermap_change_notification = 0x0d,
  unordered_execution = 0x0e,
  tracing = 0x0f,
  alt_request_support = 0x10,
  sync_replication = 0x11,
  collections = 0x12,
  open_tracing = 0x13,
  preserve_ttl = 0x14,
  vattr = 0x15,
  point_in_time_recovery = 0x16,
  subdoc_create_as_deleted = 0x17,
  subdoc_document_macro_support = 0x18,
  replace_body_with_xattr = 0x19,
  resource_units = 0x1a,
  subdoc_replica_read = 0x1c,
  deduplicate_not_my_vbucket_clustermap = 0x1e,
  subdoc_binary_xattr = 0x21,
};

// The enumerator's name; "unknown" for an id without one.
[[nodiscard]] std::string_view
to_string(hello_feature value) noexcept;

// True for the ids that have a name above; only those are ever kept as granted.
[[nodiscard]] bool
is_known_hello_feature(std::uint16_t value) noexcept;
} // namespace tarnwick::core::protocol

template<>
struct fmt::formatter<tarnwick::core::protocol::hello_feature> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(tarnwick::core::protocol::hello_feature value, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(tarnwick::core::protocol::to_string(value), ctx);
  }
};

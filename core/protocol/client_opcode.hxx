#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

namespace tarnwick::core::protocol {
// Opcodes of key-value requests and responses.
enum class client_opcode : std::uint8_t
{
  get = 0x00,
  upsert = 0x01,
  insert = 0x02,
  replace = 0x03,
  remove = 0x04,
  increment = 0x05,
  decrement = 0x06,
  noop = 0x0a,
  version = 0x0b,
  append = 0x0e,
  prepend = 0x0f,
  stat = 0x10,
  verbosity = 0x1b,
  touch = 0x1c,
  get_and_touch = 0x1d,
  hello = 0x1f,
  sasl_list_mechs = 0x20,
  sasl_auth = 0x21,
  sasl_step = 0x22,
  get_all_vbucket_seqnos = 0x48,
  dcp_open = 0x50,
  dcp_add_stream = 0x51,
  dcp_close_stream = 0x52,
  dcp_stream_request = 0x53,
  dcp_get_failover_log = 0x54,
  dcp_stream_end = 0x55,
  dcp_snapshot_marker = 0x56,
  dcp_mutation = 0x57,
  dcp_deletion = 0x58,
  dcp_expiration = 0x59,
  dcp_set_vbucket_state = 0x5b,
  dcp_noop = 0x5c,
  dcp_buffer_acknowledgement = 0x5d,
  dcp_control = 0x5e,
  dcp_system_event = 0x5f,
  dcp_prepare = 0x60,
  dcp_seqno_acknowledged = 0x61,
  dcp_commit = 0x62,
  dcp_abort = 0x63,
  dcp_seqno_advanced = 0x64,
  dcp_oso_snapshot = 0x65,
  get_replica = 0x83,
  list_buckets = 0x87,
  select_bucket = 0x89,
  observe_seqno = 0x91,
  observe = 0x92,
  evict_key = 0x93,
  get_and_lock = 0x94,
  unlock = 0x95,
  get_failover_log = 0x96,
  last_closed_checkpoint = 0x97,
  get_meta = 0xa0,
  upsert_with_meta = 0xa2,
  insert_with_meta = 0xa4,
  remove_with_meta = 0xa8,
  create_checkpoint = 0xaa,
  checkpoint_persistence = 0xb1,
  return_meta = 0xb2,
  get_cluster_config = 0xb5,
  get_random_key = 0xb6,
  seqno_persistence = 0xb7,
  get_keys = 0xb8,
  set_collections_manifest = 0xb9,
  get_collections_manifest = 0xba,
  get_collection_uid = 0xbb,
  get_scope_id = 0xbc,
  subdoc_multi_lookup = 0xd0,
  subdoc_multi_mutation = 0xd1,
  range_scan_create = 0xda,
  range_scan_continue = 0xdb,
  range_scan_cancel = 0xdc,
  get_error_map = 0xfe,
  invalid = 0xff,
};

// "get (0x00)" and so on; "unknown" for a byte that is not in the table.
[[nodiscard]] std::string_view
to_string(client_opcode value) noexcept;

[[nodiscard]] bool
is_known_opcode(std::uint8_t value) noexcept;
} // namespace tarnwick::core::protocol

template<>
struct fmt::formatter<tarnwick::core::protocol::client_opcode> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(tarnwick::core::protocol::client_opcode value, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(tarnwick::core::protocol::to_string(value), ctx);
  }
};

#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

namespace tarnwick::core::protocol {
// Status of a key-value response (header bytes 6-7).
enum class key_value_status_code : std::uint16_t
{
  success = 0x00,
  not_found = 0x01,
  exists = 0x02,
  too_big = 0x03,
  invalid = 0x04,
  not_started = 0x05,
  delta_bad_value = 0x06,
  not_my_vbucket = 0x07,
  no_bucket = 0x08,
  locked = 0x09,
  dcp_stream_not_found = 0x0a,
  opaque_no_match = 0x0b,
  config_only = 0x0d,
  not_locked = 0x0e,
  auth_stale = 0x1f,
  auth_error = 0x20,
  auth_continue = 0x21,
  range_error = 0x22,
  rollback = 0x23,
  no_access = 0x24,
  not_initialized = 0x25,
  rate_limited_network_ingress = 0x30,
  rate_limited_network_egress = 0x31,
  rate_limited_max_connections = 0x32,
  rate_limited_max_commands = 0x33,
  scope_size_limit_exceeded = 0x34,
  unknown_frame_info = 0x80,
  unknown_command = 0x81,
  no_memory = 0x82,
  not_supported = 0x83,
  internal = 0x84,
  busy = 0x85,
  temporary_failure = 0x86,
  xattr_invalid = 0x87,
  unknown_collection = 0x88,
  no_collections_manifest = 0x89,
  cannot_apply_collections_manifest = 0x8a,
  collections_manifest_is_ahead = 0x8b,
  unknown_scope = 0x8c,
  dcp_stream_id_invalid = 0x8d,
  durability_invalid_level = 0xa0,
  durability_impossible = 0xa1,
  sync_write_in_progress = 0xa2,
  sync_write_ambiguous = 0xa3,
  sync_write_re_commit_in_progress = 0xa4,
  range_scan_cancelled = 0xa5,
  range_scan_more = 0xa6,
  range_scan_complete = 0xa7,
  range_scan_vb_uuid_not_equal = 0xa8,
  subdoc_path_not_found = 0xc0,
  subdoc_path_mismatch = 0xc1,
  subdoc_path_invalid = 0xc2,
  subdoc_path_too_big = 0xc3,
  subdoc_doc_too_deep = 0xc4,
  subdoc_value_cannot_insert = 0xc5,
  subdoc_doc_not_json = 0xc6,
  subdoc_num_range_error = 0xc7,
  subdoc_delta_invalid = 0xc8,
  subdoc_path_exists = 0xc9,
  subdoc_value_too_deep = 0xca,
  subdoc_invalid_combo = 0xcb,
  subdoc_multi_path_failure = 0xcc,
  subdoc_success_deleted = 0xcd,
  subdoc_xattr_invalid_flag_combo = 0xce,
  subdoc_xattr_invalid_key_combo = 0xcf,
  subdoc_xattr_unknown_macro = 0xd0,
  subdoc_xattr_unknown_vattr = 0xd1,
  subdoc_xattr_cannot_modify_vattr = 0xd2,
  subdoc_multi_path_failure_deleted = 0xd3,
  subdoc_invalid_xattr_order = 0xd4,
  subdoc_xattr_unknown_vattr_macro = 0xd5,
  subdoc_can_only_revive_deleted_documents = 0xd6,
  subdoc_deleted_document_cannot_have_value = 0xd7,
  // given to a status that is not in the table
  unknown = 0xffff,
};

// True exactly for the statuses of the table above (`unknown` excluded).
[[nodiscard]] constexpr bool
is_valid_status(std::uint16_t code) noexcept
{
  return code <= 0x0b || code == 0x0d || code == 0x0e || (code >= 0x1f && code <= 0x25) ||
         (code >= 0x30 && code <= 0x34) || (code >= 0x80 && code <= 0x8d) || (code >= 0xa0 && code <= 0xa8) ||
         (code >= 0xc0 && code <= 0xd7);
}

// "success (0x00)" and so on, "unknown (0xffff)" for `unknown`, "unknown" for anything else.
[[nodiscard]] std::string_view
to_string(key_value_status_code value) noexcept;
} // namespace tarnwick::core::protocol

template<>
struct fmt::formatter<tarnwick::core::protocol::key_value_status_code> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(tarnwick::core::protocol::key_value_status_code value, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(tarnwick::core::protocol::to_string(value), ctx);
  }
};

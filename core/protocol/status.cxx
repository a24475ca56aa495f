#include "core/protocol/status.hxx"

namespace tarnwick::core::protocol {
std::string_view
to_string(key_value_status_code value) noexcept
{
  switch (value) {
    case key_value_status_code::success:
      return "success (0x00)";
    case key_value_status_code::not_found:
      return "not_found (0x01)";
    case key_value_status_code::exists:
      return "exists (0x02)";
    case key_value_status_code::too_big:
      return "too_big (0x03)";
    case key_value_status_code::invalid:
      return "invalid (0x04)";
    case key_value_status_code::not_started:
      return "not_started (0x05)";
    case key_value_status_code::delta_bad_value:
      return "delta_bad_value (0x06)";
    case key_value_status_code::not_my_vbucket:
      return "not_my_vbucket (0x07)";
    case key_value_status_code::no_bucket:
      return "no_bucket (0x08)";
    case key_value_status_code::locked:
      return "locked (0x09)";
    case key_value_status_code::dcp_stream_not_found:
      return "dcp_stream_not_found (0x0a)";
    case key_value_status_code::opaque_no_match:
      return "opaque_no_match (0x0b)";
    case key_value_status_code::config_only:
      return "config_only (0x0d)";
    case key_value_status_code::not_locked:
      return "not_locked (0x0e)";
    case key_value_status_code::auth_stale:
      return "auth_stale (0x1f)";
    case key_value_status_code::auth_error:
      return "auth_error (0x20)";
    case key_value_status_code::auth_continue:
      return "auth_continue (0x21)";
    case key_value_status_code::range_error:
      return "range_error (0x22)";
    case key_value_status_code::rollback:
      return "rollback (0x23)";
    case key_value_status_code::no_access:
      return "no_access (0x24)";
    case key_value_status_code::not_initialized:
      return "not_initialized (0x25)";
    case key_value_status_code::rate_limited_network_ingress:
      return "rate_limited_network_ingress (0x30)";
    case key_value_status_code::rate_limited_network_egress:
      return "opaque_no_match (0x31)";
    case key_value_status_code::rate_limited_max_connections:
      return "rate_limited_max_connections (0x32)";
    case key_value_status_code::rate_limited_max_commands:
      return "rate_limited_max_commands (0x33)";
    case key_value_status_code::scope_size_limit_exceeded:
      return "scope_size_limit_exceeded (0x34)";
    case key_value_status_code::unknown_frame_info:
      return "unknown_frame_info (0x80)";
    case key_value_status_code::unknown_command:
      return "unknown_command (0x81)";
    case key_value_status_code::no_memory:
      return "no_memory (0x82)";
    case key_value_status_code::not_supported:
      return "not_supported (0x83)";
    case key_value_status_code::internal:
      return "internal (0x84)";
    case key_value_status_code::busy:
      return "busy (0x85)";
    case key_value_status_code::temporary_failure:
      return "temporary_failure (0x86)";
    case key_value_status_code::xattr_invalid:
      return "xattr_invalid (0x87)";
    case key_value_status_code::unknown_collection:
      return "unknown_collection (0x88)";
    case key_value_status_code::no_collections_manifest:
      return "no_collections_manifest (0x89)";
    case key_value_status_code::cannot_apply_collections_manifest:
      return "cannot_apply_collections_manifest (0x8a)";
    case key_value_status_code::collections_manifest_is_ahead:
      return "collections_manifest_is_ahead (0x8b)";
    case key_value_status_code::unknown_scope:
      return "unknown_scope (0x8c)";
    case key_value_status_code::dcp_stream_id_invalid:
      return "dcp_stream_id_invalid (0x8d)";
    case key_value_status_code::durability_invalid_level:
      return "durability_invalid_level (0xa0)";
    case key_value_status_code::durability_impossible:
      return "durability_impossible (0xa1)";
    case key_value_status_code::sync_write_in_progress:
      return "sync_write_in_progress (0xa2)";
    case key_value_status_code::sync_write_ambiguous:
      return "sync_write_ambiguous (0xa3)";
    case key_value_status_code::sync_write_re_commit_in_progress:
      return "sync_write_re_commit_in_progress (0xa4)";
    case key_value_status_code::range_scan_cancelled:
      return "range_scan_cancelled (0xa5)";
    case key_value_status_code::range_scan_more:
      return "range_scan_more (0xa6)";
    case key_value_status_code::range_scan_complete:
      return "range_scan_complete (0xa7)";
    case key_value_status_code::range_scan_vb_uuid_not_equal:
      return "range_scan_vb_uuid_not_equal (0xa8)";
    case key_value_status_code::subdoc_path_not_found:
      return "subdoc_path_not_found (0xc0)";
    case key_value_status_code::subdoc_path_mismatch:
      return "subdoc_path_mismatch (0xc1)";
    case key_value_status_code::subdoc_path_invalid:
      return "subdoc_path_invalid (0xc2)";
    case key_value_status_code::subdoc_path_too_big:
      return "subdoc_path_too_big (0xc3)";
    case key_value_status_code::subdoc_doc_too_deep:
      return "subdoc_doc_too_deep (0xc4)";
    case key_value_status_code::subdoc_value_cannot_insert:
      return "subdoc_value_cannot_insert (0xc5)";
    case key_value_status_code::subdoc_doc_not_json:
      return "subdoc_doc_not_json (0xc6)";
    case key_value_status_code::subdoc_num_range_error:
      return "subdoc_num_range_error (0xc7)";
    case key_value_status_code::subdoc_delta_invalid:
      return "subdoc_delta_invalid (0xc8)";
    case key_value_status_code::subdoc_path_exists:
      return "subdoc_path_exists (0xc9)";
    case key_value_status_code::subdoc_value_too_deep:
      return "subdoc_value_too_deep (0xca)";
    case key_value_status_code::subdoc_invalid_combo:
      return "subdoc_invalid_combo (0xcb)";
    case key_value_status_code::subdoc_multi_path_failure:
      return "subdoc_multi_path_failure (0xcc)";
    case key_value_status_code::subdoc_success_deleted:
      return "subdoc_success_deleted (0xcd)";
    case key_value_status_code::subdoc_xattr_invalid_flag_combo:
      return "subdoc_xattr_invalid_flag_combo (0xce)";
    case key_value_status_code::subdoc_xattr_invalid_key_combo:
      return "subdoc_xattr_invalid_key_combo (0xcf)";
    case key_value_status_code::subdoc_xattr_unknown_macro:
      return "subdoc_xattr_unknown_macro (0xd0)";
    case key_value_status_code::subdoc_xattr_unknown_vattr:
      return "subdoc_xattr_unknown_vattr (0xd1)";
    case key_value_status_code::subdoc_xattr_cannot_modify_vattr:
      return "subdoc_xattr_cannot_modify_vattr (0xd2)";
    case key_value_status_code::subdoc_multi_path_failure_deleted:
      return "subdoc_multi_path_failure_deleted (0xd3)";
    case key_value_status_code::subdoc_invalid_xattr_order:
      return "subdoc_invalid_xattr_order (0xd4)";
    case key_value_status_code::subdoc_xattr_unknown_vattr_macro:
      return "subdoc_xattr_unknown_vattr_macro (0xd5)";
    case key_value_status_code::subdoc_can_only_revive_deleted_documents:
      return "subdoc_can_only_revive_deleted_documents (0xd6)";
    case key_value_status_code::subdoc_deleted_document_cannot_have_value:
      return "subdoc_deleted_document_cannot_have_value (0xd7)";
    case key_value_status_code::unknown:
      return "unknown (0xffff)";
  }
  return "unknown";
}
} // namespace tarnwick::core::protocol

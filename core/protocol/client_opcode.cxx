#include "core/protocol/client_opcode.hxx"

namespace tarnwick::core::protocol {
std::string_view
to_string(client_opcode value) noexcept
{
  switch (value) {
    case client_opcode::get:
      return "get (0x00)";
    case client_opcode::upsert:
      return "upsert (0x01)";
    case client_opcode::insert:
      return "insert (0x02)";
    case client_opcode::replace:
      return "replace (0x03)";
    case client_opcode::remove:
      return "remove (0x04)";
    case client_opcode::increment:
      return "increment (0x05)";
    case client_opcode::decrement:
      return "decrement (0x06)";
    case client_opcode::noop:
      return "noop (0x0a)";
    case client_opcode::version:
      return "version (0x0b)";
    case client_opcode::append:
      return "append (0x0e)";
    case client_opcode::prepend:
      return "prepend (0x0f)";
    case client_opcode::stat:
      return "stat (0x10)";
    case client_opcode::verbosity:
      return "verbosity (0x1b)";
    case client_opcode::touch:
      return "touch (0x1c)";
    case client_opcode::get_and_touch:
      return "get_and_touch (0x1d)";
    case client_opcode::hello:
      return "hello (0x1f)";
    case client_opcode::sasl_list_mechs:
      return "sasl_list_mechs (0x20)";
    case client_opcode::sasl_auth:
      return "sasl_auth (0x21)";
    case client_opcode::sasl_step:
      return "sasl_step (0x22)";
    case client_opcode::get_all_vbucket_seqnos:
      return "get_all_vbucket_seqnos (0x48)";
    case client_opcode::dcp_open:
      return "dcp_open (0x50)";
    case client_opcode::dcp_add_stream:
      return "dcp_add_stream (0x51)";
    case client_opcode::dcp_close_stream:
      return "dcp_add_stream (0x52)";
    case client_opcode::dcp_stream_request:
      return "dcp_stream_request (0x53)";
    case client_opcode::dcp_get_failover_log:
      return "dcp_get_failover_log (0x54)";
    case client_opcode::dcp_stream_end:
      return "dcp_stream_end (0x55)";
    case client_opcode::dcp_snapshot_marker:
      return "dcp_snapshot_marker (0x56)";
    case client_opcode::dcp_mutation:
      return "dcp_mutation (0x57)";
    case client_opcode::dcp_deletion:
      return "dcp_deletion (0x58)";
    case client_opcode::dcp_expiration:
      return "dcp_expiration (0x59)";
    case client_opcode::dcp_set_vbucket_state:
      return "dcp_expiration (0x5b)";
    case client_opcode::dcp_noop:
      return "dcp_noop (0x5c)";
    case client_opcode::dcp_buffer_acknowledgement:
      return "dcp_buffer_acknowledgement (0x5d)";
    case client_opcode::dcp_control:
      return "dcp_control (0x5e)";
    case client_opcode::dcp_system_event:
      return "dcp_system_event (0x5f)";
    case client_opcode::dcp_prepare:
      return "dcp_prepare (0x60)";
    case client_opcode::dcp_seqno_acknowledged:
      return "dcp_seqno_acknowledged (0x61)";
    case client_opcode::dcp_commit:
      return "dcp_commit (0x62)";
    case client_opcode::dcp_abort:
      return "dcp_abort (0x63)";
    case client_opcode::dcp_seqno_advanced:
      return "dcp_seqno_advanced (0x64)";
    case client_opcode::dcp_oso_snapshot:
      return "dcp_oso_snapshot (0x65)";
    case client_opcode::get_replica:
      return "get_replica (0x83)";
    case client_opcode::list_buckets:
      return "list_buckets (0x87)";
    case client_opcode::select_bucket:
      return "select_bucket (0x89)";
    case client_opcode::observe_seqno:
      return "observe_seqno (0x91)";
    case client_opcode::observe:
      return "observe (0x92)";
    case client_opcode::evict_key:
      return "evict_key (0x93)";
    case client_opcode::get_and_lock:
      return "get_and_lock (0x94)";
    case client_opcode::unlock:
      return "unlock (0x95)";
    case client_opcode::get_failover_log:
      return "get_failover_log (0x96)";
    case client_opcode::last_closed_checkpoint:
      return "last_closed_checkpoint (0x97)";
    case client_opcode::get_meta:
      return "get_meta (0xa0)";
    case client_opcode::upsert_with_meta:
      return "upsert_with_meta (0xa2)";
    case client_opcode::insert_with_meta:
      return "insert_with_meta (0xa4)";
    case client_opcode::remove_with_meta:
      return "remove_with_meta (0xa8)";
    case client_opcode::create_checkpoint:
      return "create_checkpoint (0xaa)";
    case client_opcode::checkpoint_persistence:
      return "checkpoint_persistence (0xb1)";
    case client_opcode::return_meta:
      return "return_meta (0xb2)";
    case client_opcode::get_cluster_config:
      return "get_cluster_config (0xb5)";
    case client_opcode::get_random_key:
      return "get_random_key (0xb6)";
    case client_opcode::seqno_persistence:
      return "seqno_persistence (0xb7)";
    case client_opcode::get_keys:
      return "get_keys (0xb8)";
    case client_opcode::set_collections_manifest:
      return "set_collections_manifest (0xb9)";
    case client_opcode::get_collections_manifest:
      return "get_collections_manifest (0xba)";
    case client_opcode::get_collection_uid:
      return "get_collection_uid (0xbb)";
    case client_opcode::get_scope_id:
      return "get_scope_id (0xbc)";
    case client_opcode::subdoc_multi_lookup:
      return "subdoc_multi_lookup (0xd0)";
    case client_opcode::subdoc_multi_mutation:
      return "subdoc_multi_mutation (0xd1)";
    case client_opcode::range_scan_create:
      return "range_scan_create (0xda)";
    case client_opcode::range_scan_continue:
      return "range_scan_continue (0xdb)";
    case client_opcode::range_scan_cancel:
      return "range_scan_cancel (0xdc)";
    case client_opcode::get_error_map:
      return "get_error_map (0xfe)";
    case client_opcode::invalid:
      return "invalid (0xff)";
  }
  return "unknown";
}

bool
is_known_opcode(std::uint8_t value) noexcept
{
  return to_string(static_cast<client_opcode>(value)) != "unknown";
}
} // namespace tarnwick::core::protocol

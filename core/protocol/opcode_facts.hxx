#pragma once

#include "core/protocol/client_opcode.hxx"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick::core::protocol {
// What the client relies on about an opcode wherever a frame of it is written, sent or received.
struct opcode_facts
{
  // the session hands the reply to the request with the same opaque (others go to the handlers
  // of the bootstrap, of the configuration poll or of server pushes)
  bool matched_by_opaque{ false };
  // with collections enabled the key starts with the LEB128 collection id
  bool key_carries_collection_id{ false };
  // a whole document value that the client may send snappy-compressed
  bool value_may_be_compressed{ false };
  // sending it twice leaves the server as sending it once
  bool idempotent{ false };
};

namespace detail {
struct opcode_row
{
  client_opcode opcode;
  opcode_facts facts;
};

// Opcodes missing here have every fact false.
// clang-format off
constexpr opcode_row opcode_rows[] = {
  //                                          opaque collection compress idempotent
  { client_opcode::get,                      { true,  true,  false, true  } },
  { client_opcode::upsert,                   { true,  true,  true,  false } },
  { client_opcode::insert,                   { true,  true,  true,  false } },
  { client_opcode::replace,                  { true,  true,  true,  false } },
  { client_opcode::remove,                   { true,  true,  false, false } },
  { client_opcode::increment,                { true,  true,  false, false } },
  { client_opcode::decrement,                { true,  true,  false, false } },
  { client_opcode::noop,                     { true,  false, false, true  } },
  { client_opcode::append,                   { true,  true,  false, false } },
  { client_opcode::prepend,                  { true,  true,  false, false } },
  { client_opcode::stat,                     { false, false, false, true  } },
  { client_opcode::touch,                    { true,  true,  false, false } },
  { client_opcode::get_and_touch,            { true,  true,  false, false } },
  { client_opcode::dcp_mutation,             { false, true,  false, false } },
  { client_opcode::dcp_deletion,             { false, true,  false, false } },
  { client_opcode::dcp_expiration,           { false, true,  false, false } },
  { client_opcode::get_replica,              { true,  true,  false, true  } },
  { client_opcode::observe_seqno,            { true,  false, false, true  } },
  { client_opcode::observe,                  { false, false, false, true  } },
  { client_opcode::get_and_lock,             { true,  true,  false, false } },
  { client_opcode::unlock,                   { true,  true,  false, false } },
  { client_opcode::get_meta,                 { true,  true,  false, true  } },
  { client_opcode::upsert_with_meta,         { false, true,  false, false } },
  { client_opcode::remove_with_meta,         { false, true,  false, false } },
  { client_opcode::get_cluster_config,       { false, false, false, true  } },
  { client_opcode::get_random_key,           { false, false, false, true  } },
  { client_opcode::get_collections_manifest, { true,  false, false, true  } },
  { client_opcode::get_collection_uid,       { true,  false, false, true  } },
  { client_opcode::subdoc_multi_lookup,      { true,  true,  false, true  } },
  { client_opcode::subdoc_multi_mutation,    { true,  true,  false, false } },
  { client_opcode::range_scan_create,        { true,  false, false, false } },
  { client_opcode::range_scan_continue,      { true,  false, false, false } },
  { client_opcode::range_scan_cancel,        { true,  false, false, false } },
};
// clang-format on

// Indexed by the opcode byte, so that the per-frame lookup is one load.
constexpr auto opcode_table = [] {
  std::array<opcode_facts, 256> table{};
  for (const auto& row : opcode_rows) {
    table[static_cast<std::uint8_t>(row.opcode)] = row.facts;
  }
  return table;
}();
} // namespace detail

[[nodiscard]] constexpr const opcode_facts&
facts_of(client_opcode opcode) noexcept
{
  return detail::opcode_table[static_cast<std::uint8_t>(opcode)];
}
} // namespace tarnwick::core::protocol

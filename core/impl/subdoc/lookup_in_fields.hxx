#pragma once

#include "core/impl/subdoc/command.hxx"
#include "core/protocol/cmd_lookup_in.hxx"
#include "core/protocol/status.hxx"
#include "core/protocol/subdoc_opcode.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core::impl::subdoc {
// The result of one path of a lookup.
struct lookup_in_field
{
  std::string path{};
  // as the server sent it; for an exists spec the JSON text "true" or "false"
  std::vector<std::byte> value{};
  std::uint64_t original_index{ 0 };
  bool exists{ false };
  protocol::subdoc_opcode opcode{ protocol::subdoc_opcode::get };
  protocol::key_value_status_code status{ protocol::key_value_status_code::success };
  std::error_code ec{};
};

struct lookup_in_fields
{
  // protocol_error when the reply has more entries than the request had specs; no fields then
  std::error_code ec{};
  // one per requested path, in the caller's order
  std::vector<lookup_in_field> fields{};
  // the first failed path in sent order; a failed path does not fail the lookup
  std::optional<std::string> first_error_path{};
  std::optional<std::size_t> first_error_index{};
};

// Matches the reply entries to the specs in the order they were sent (entry j to spec j) and
// returns the fields in the caller's order. Specs beyond the last entry keep an empty success.
[[nodiscard]] lookup_in_fields
assemble_lookup_in_fields(const std::vector<command>& sent_specs,
                          const std::vector<protocol::lookup_in_response_body::entry>& entries);
} // namespace tarnwick::core::impl::subdoc

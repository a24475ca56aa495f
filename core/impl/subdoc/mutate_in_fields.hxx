#pragma once

#include "core/impl/subdoc/command.hxx"
#include "core/protocol/cmd_mutate_in.hxx"
#include "core/protocol/status.hxx"
#include "core/protocol/subdoc_opcode.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core::impl::subdoc {
// The result of one path of a multi-path mutation.
struct mutate_in_field
{
  std::string path{};
  // what the server returned for the path (a counter's new value); empty for most mutations
  std::vector<std::byte> value{};
  std::uint64_t original_index{ 0 };
  protocol::subdoc_opcode opcode{ protocol::subdoc_opcode::dict_upsert };
  protocol::key_value_status_code status{ protocol::key_value_status_code::success };
  std::error_code ec{};
};

struct mutate_in_fields
{
  // the first failed path's error: the mutation fails as a whole; protocol_error (and no fields)
  // when an entry names a spec the request did not have
  std::error_code ec{};
  // one per requested path, in the caller's order
  std::vector<mutate_in_field> fields{};
  std::optional<std::string> first_error_path{};
  // position of the failed spec in sent order
  std::optional<std::size_t> first_error_index{};
};

// Places the reply entries by their index into the specs in sent order, stopping at the first
// failed entry, and returns the fields in the caller's order.
[[nodiscard]] mutate_in_fields
assemble_mutate_in_fields(const std::vector<command>& sent_specs,
                          const std::vector<protocol::mutate_in_response_body::entry>& entries);
} // namespace tarnwick::core::impl::subdoc

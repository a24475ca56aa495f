#pragma once

#include "core/document_id.hxx"
#include "core/impl/subdoc/command.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body.hxx"
#include "core/protocol/response_frame.hxx"
#include "core/protocol/status.hxx"

#include <array>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

namespace tarnwick::core::protocol {
// SUBDOC_MULTI_LOOKUP: the key, the document flags as one byte of extras when any is set, and per
// spec opcode, flags, path length and path (a lookup sends no values).
class lookup_in_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::subdoc_multi_lookup };

  void id(const document_id& id) { key_ = make_protocol_key(id); }

  void doc_flags(std::uint8_t flags) noexcept { doc_flags_[0] = static_cast<std::byte>(flags); }

  // The specs in sent order. `invalid_argument` (and nothing kept) for none, more than 16, or a
  // path longer than its 16-bit length field.
  [[nodiscard]] std::error_code specs(const std::vector<impl::subdoc::command>& specs);

  [[nodiscard]] request_body_parts prepare() const noexcept
  {
    const bool has_flags = doc_flags_[0] != std::byte{ 0 };
    return { {}, { doc_flags_.data(), has_flags ? doc_flags_.size() : 0 }, key_, value_ };
  }

private:
  std::vector<std::byte> key_{};
  std::array<std::byte, 1> doc_flags_{};
  std::vector<std::byte> value_{};
};

// The per-path results of a lookup, in sent order: 16-bit status, 32-bit value length, value.
class lookup_in_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::subdoc_multi_lookup };

  struct entry
  {
    key_value_status_code status{ key_value_status_code::success };
    std::vector<std::byte> value{};
  };

  // Reads the entries of a reply whose status carries them; nothing from any other. Throws
  // std::system_error (protocol_error) for an undefined status, a value of 20 MiB or more, an entry
  // past the end of the value or more entries than a request can have specs.
  bool parse(const response_frame& frame);

  [[nodiscard]] const std::vector<entry>& fields() const noexcept { return fields_; }

private:
  std::vector<entry> fields_{};
};
} // namespace tarnwick::core::protocol

#pragma once

#include "core/document_id.hxx"
#include "core/impl/subdoc/command.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/durability_level.hxx"
#include "core/protocol/request_body.hxx"
#include "core/protocol/response_frame.hxx"
#include "core/protocol/status.hxx"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

namespace tarnwick::core::protocol {
// SUBDOC_MULTI_MUTATION: framing extras (preserve expiry, then durability), extras (expiry, user
// flags, document flags, each only when needed: 0, 1, 4, 5, 8 or 9 bytes), the key, and per path
// opcode, flags, path length, value length, path and value. The CAS travels in the frame header.
class mutate_in_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::subdoc_multi_mutation };

  void id(const document_id& id) { key_ = make_protocol_key(id); }

  // 0 sends no expiry word unless user flags are set.
  void expiry(std::uint32_t seconds) noexcept;

  // Always sent after an expiry word (0 when no expiry is set).
  void user_flags(std::uint32_t flags) noexcept;

  void doc_flags(std::uint8_t flags) noexcept;

  // The specs in sent order. `invalid_argument` (and nothing kept) for none, more than 16, or a
  // path or value longer than its length field.
  [[nodiscard]] std::error_code specs(const std::vector<impl::subdoc::command>& specs);

  void preserve_expiry();

  // Adds the durability requirement after any preserve-expiry entry; nothing for level none.
  void durability(durability_level level, std::optional<std::uint16_t> timeout = {});

  [[nodiscard]] request_body_parts prepare() const noexcept
  {
    return { framing_extras_, { extras_.data(), extras_size_ }, key_, value_ };
  }

private:
  void lay_out_extras() noexcept;

  std::vector<std::byte> framing_extras_{};
  std::vector<std::byte> key_{};
  std::uint32_t expiry_{ 0 };
  std::optional<std::uint32_t> user_flags_{};
  std::uint8_t doc_flags_{ 0 };
  std::array<std::byte, 9> extras_{};
  std::size_t extras_size_{ 0 };
  std::vector<std::byte> value_{};
};

// The reply of a multi-path mutation: the mutation token from 16 bytes of extras and the entries,
// each the path's index in sent order, its status, and for a success a value length and value.
class mutate_in_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::subdoc_multi_mutation };

  struct entry
  {
    std::uint8_t index{ 0 };
    key_value_status_code status{ key_value_status_code::success };
    std::vector<std::byte> value{};
  };

  // Reads the token and entries of a reply whose status carries them; nothing from any other.
  // Throws std::system_error (protocol_error) for an undefined status, an index no request can
  // have, a value of 20 MiB or more, an entry past the end of the value or too many entries.
  bool parse(const response_frame& frame);

  [[nodiscard]] std::uint64_t partition_uuid() const noexcept { return partition_uuid_; }

  [[nodiscard]] std::uint64_t sequence_number() const noexcept { return sequence_number_; }

  [[nodiscard]] const std::vector<entry>& fields() const noexcept { return fields_; }

private:
  std::uint64_t partition_uuid_{ 0 };
  std::uint64_t sequence_number_{ 0 };
  std::vector<entry> fields_{};
};
} // namespace tarnwick::core::protocol

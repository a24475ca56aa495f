#pragma once

#include "core/document_id.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body.hxx"
#include "core/protocol/response_frame.hxx"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::core::protocol {
// GET_META: the key and one extras byte asking for the reply with the document's datatype.
class get_meta_request_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_meta };

  void id(const document_id& id);

  [[nodiscard]] request_body_parts prepare() const noexcept
  {
    return { {}, { extras_.data(), extras_.size() }, key_, {} };
  }

private:
  static constexpr std::array<std::byte, 1> extras_{ std::byte{ 0x02 } };
  std::vector<std::byte> key_{};
};

// The document's metadata without its value: deleted word, flags, expiry, sequence number and
// datatype in 21 bytes of extras.
class get_meta_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_meta };

  // Reads nothing from a failure; a success with extras of another length keeps every field zero.
  bool parse(const response_frame& frame);

  [[nodiscard]] std::uint32_t deleted() const noexcept { return deleted_; }
  [[nodiscard]] std::uint32_t flags() const noexcept { return flags_; }
  [[nodiscard]] std::uint32_t expiry() const noexcept { return expiry_; }
  [[nodiscard]] std::uint64_t sequence_number() const noexcept { return sequence_number_; }
  [[nodiscard]] std::uint8_t datatype() const noexcept { return datatype_; }

private:
  std::uint32_t deleted_{ 0 };
  std::uint32_t flags_{ 0 };
  std::uint32_t expiry_{ 0 };
  std::uint64_t sequence_number_{ 0 };
  std::uint8_t datatype_{ 0 };
};
} // namespace tarnwick::core::protocol

#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/magic.hxx"

#include <cstddef>
#include <cstdint>

namespace tarnwick::core::protocol {
// Why a received frame cannot be read as the response to a request of `opcode`: its magic is not a
// client response's, its opcode is another, or the lengths its header announces do not fit the
// `body_size` bytes that came with it. Null when it can.
[[nodiscard]] inline const char*
response_mismatch(const io::header_buffer& header, std::size_t body_size, client_opcode opcode) noexcept
{
  const std::byte* h = header.data();
  const auto magic_byte = mcbp::load_u8(h);
  const bool alt = magic_byte == static_cast<std::uint8_t>(magic::alt_client_response);
  if (!alt && magic_byte != static_cast<std::uint8_t>(magic::client_response)) {
    return "unexpected magic for a key-value response";
  }
  if (mcbp::load_u8(h + 1) != static_cast<std::uint8_t>(opcode)) {
    return "unexpected opcode for the key-value response";
  }
  const std::size_t framing_extras_size = alt ? mcbp::load_u8(h + 2) : 0;
  const std::size_t key_size = alt ? mcbp::load_u8(h + 3) : mcbp::load_u16(h + 2);
  const std::size_t announced = mcbp::load_u32(h + 8);
  if (body_size < announced || framing_extras_size + mcbp::load_u8(h + 4) + key_size > announced) {
    return "key-value response lengths do not fit its body";
  }
  return nullptr;
}

// Whether `msg` can be read as the response to a request of `opcode`.
[[nodiscard]] inline bool
is_response_to(const io::mcbp_message& msg, client_opcode opcode) noexcept
{
  return response_mismatch(msg.header, msg.body.size(), opcode) == nullptr;
}
} // namespace tarnwick::core::protocol

#include "core/protocol/frame_text.hxx"

#include "core/mcbp/big_endian.hxx"
#include "core/protocol/magic.hxx"

#include <fmt/format.h>
#include <spdlog/fmt/bin_to_hex.h>

namespace tarnwick::core::protocol {
namespace {
std::string
header_bytes_to_text(const std::byte* h)
{
  const auto magic_byte = mcbp::load_u8(h);
  const bool alt = has_framing_extras(magic_byte);
  const std::uint16_t framing_extras_length = alt ? mcbp::load_u8(h + 2) : 0;
  const std::uint16_t key_length = alt ? mcbp::load_u8(h + 3) : mcbp::load_u16(h + 2);
  const bool is_response = magic_byte == 0x81 || magic_byte == 0x18;
  return fmt::format("{{magic=0x{:x}, opcode=0x{:x}, fextlen={}, keylen={}, extlen={}, datatype={}, {}={}, "
                     "bodylen={}, opaque={}, cas={}}}",
                     magic_byte,
                     mcbp::load_u8(h + 1),
                     framing_extras_length,
                     key_length,
                     mcbp::load_u8(h + 4),
                     mcbp::load_u8(h + 5),
                     is_response ? "status" : "vbucket",
                     mcbp::load_u16(h + 6),
                     mcbp::load_u32(h + 8),
                     mcbp::load_u32(h + 12),
                     mcbp::load_u64(h + 16));
}
} // namespace

std::string
header_to_text(const io::header_buffer& header)
{
  return header_bytes_to_text(header.data());
}

std::string
frame_to_text(const std::byte* data, std::size_t size)
{
  if (size >= std::tuple_size_v<io::header_buffer>) {
    return header_bytes_to_text(data);
  }
  const auto* first = reinterpret_cast<const std::uint8_t*>(data);
  return fmt::format("{:n}", spdlog::to_hex(first, first + size));
}
} // namespace tarnwick::core::protocol

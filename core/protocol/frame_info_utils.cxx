#include "core/protocol/frame_info_utils.hxx"

#include "core/mcbp/big_endian.hxx"

#include <algorithm>
#include <cmath>

namespace tarnwick::core::protocol {
double
decode_server_duration(std::uint16_t encoded) noexcept
{
  return std::pow(static_cast<double>(encoded), 1.74) / 2;
}

double
scan_server_duration(const std::byte* framing_extras, std::size_t size, bool last_wins) noexcept
{
  double result = 0;
  bool found = false;
  std::size_t offset = 0;
  while (offset < size) {
    const auto control = mcbp::load_u8(framing_extras + offset);
    const std::size_t id = control >> 4U;
    const std::size_t length = control & 0x0fU;
    if ((last_wins || !found) && id == 0 && length == 2 && size - offset - 1 >= 2) {
      result = decode_server_duration(mcbp::load_u16(framing_extras + offset + 1));
      found = true;
    }
    offset += 1 + length;
  }
  return result;
}

double
parse_server_duration(const io::mcbp_message& msg)
{
  if (mcbp::load_u8(msg.header.data()) != 0x18) {
    return 0;
  }
  const std::size_t framing_extras_length =
    std::min<std::size_t>(mcbp::load_u8(msg.header.data() + 2), msg.body.size());
  return scan_server_duration(msg.body.data(), framing_extras_length);
}

void
add_durability_frame_info(std::vector<std::byte>& framing_extras,
                          durability_level level,
                          std::optional<std::uint16_t> timeout)
{
  if (timeout) {
    framing_extras.push_back(std::byte{ 0x13 });
    framing_extras.push_back(static_cast<std::byte>(level));
    framing_extras.push_back(static_cast<std::byte>(*timeout >> 8U));
    framing_extras.push_back(static_cast<std::byte>(*timeout & 0xffU));
  } else {
    framing_extras.push_back(std::byte{ 0x11 });
    framing_extras.push_back(static_cast<std::byte>(level));
  }
}

void
add_preserve_expiry_frame_info(std::vector<std::byte>& framing_extras)
{
  framing_extras.push_back(std::byte{ 0x50 });
}
} // namespace tarnwick::core::protocol

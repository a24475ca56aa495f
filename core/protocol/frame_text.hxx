#pragma once

#include "core/io/mcbp_message.hxx"

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/core.h>

namespace tarnwick::core::protocol {
// "{magic=0x.., opcode=0x.., fextlen=.., keylen=.., extlen=.., datatype=.., status|vbucket=..,
// bodylen=.., opaque=.., cas=..}" of a frame header.
[[nodiscard]] std::string
header_to_text(const io::header_buffer& header);

// An encoded frame: the text of its header when it holds at least 24 bytes (the body is not
// printed), otherwise a hex dump of its bytes on one line.
[[nodiscard]] std::string
frame_to_text(const std::byte* data, std::size_t size);

// Wrappers that defer the work above to the moment a log line is really formatted.
struct printable_header
{
  const io::header_buffer& header;
};

struct printable_frame
{
  const std::vector<std::byte>& data;
};
} // namespace tarnwick::core::protocol

template<>
struct fmt::formatter<tarnwick::core::protocol::printable_header> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(const tarnwick::core::protocol::printable_header& value, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(tarnwick::core::protocol::header_to_text(value.header), ctx);
  }
};

template<>
struct fmt::formatter<tarnwick::core::protocol::printable_frame> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(const tarnwick::core::protocol::printable_frame& value, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(
      tarnwick::core::protocol::frame_to_text(value.data.data(), value.data.size()), ctx);
  }
};

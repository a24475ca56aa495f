#pragma once

// A test frame as the session's stream parser hands it on: header and body apart.

#include "core/io/mcbp_message.hxx"
#include "tests/support/mcbp_frame_builder.hxx"

#include <algorithm>

namespace tarnwick::test {
inline core::io::mcbp_message
message_of(const raw_frame& frame)
{
  const auto encoded = frame.encode();
  core::io::mcbp_message msg;
  std::copy_n(encoded.begin(), msg.header.size(), msg.header.begin());
  msg.body.assign(encoded.begin() + static_cast<std::ptrdiff_t>(msg.header.size()), encoded.end());
  return msg;
}
} // namespace tarnwick::test

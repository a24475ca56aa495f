#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::core::protocol {
// What the caller of a response decoder knows about the reply, completed by decoding.
struct response_info
{
  // text address and port of the node the connection is bound to; only filled for cluster
  // configuration replies, whose host placeholders are replaced with it
  std::string_view peer_address{};
  std::uint16_t peer_port{ 0 };
  // the server's processing time, 0 when the reply carried none
  double server_duration_us{ 0 };
};
} // namespace tarnwick::core::protocol

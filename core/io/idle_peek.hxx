#pragma once

// What a connection that should be quiet holds, found without waiting and without taking
// anything off it. A pooled connection has no request on it, so anything at all from the server
// (its close, a reset, a TLS close alert, a reply nobody asked for) means the server has given it
// up, and a request written there now would be lost with it.

#include <string_view>

namespace tarnwick::core::io {
enum class idle_peek
{
  // nothing waits: the peer is still there, as far as the socket can tell
  quiet,
  // the peer has closed its side
  closed,
  // the socket failed (a reset), or there is no socket
  failed,
  // bytes wait that nobody asked for
  unexpected_bytes,
};

// Asks the kernel about the socket `descriptor` (MSG_PEEK, without waiting); nothing is read.
[[nodiscard]] idle_peek
peek_idle_socket(int descriptor) noexcept;

// "end of stream", "failed", "unexpected bytes"; "quiet".
[[nodiscard]] std::string_view
describe(idle_peek found) noexcept;
} // namespace tarnwick::core::io

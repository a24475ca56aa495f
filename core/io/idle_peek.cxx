/*
 * Tests an idle socket by peeking at one byte, which stays in the receive buffer, and maps the
 * result or errno to a finding that describe turns into text.
 */
#include "core/io/idle_peek.hxx"

#include <sys/socket.h>

#include <cerrno>

namespace tarnwick::core::io {
idle_peek
peek_idle_socket(int descriptor) noexcept
{
  if (descriptor < 0) {
    return idle_peek::failed;
  }
  char byte = 0;
  for (;;) {
    // MSG_DONTWAIT: the socket's own blocking mode is asio's and stays untouched
    const auto got = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) {
      return idle_peek::unexpected_bytes;
    }
    // On a stream socket, zero means the peer has finished sending.
    if (got == 0) {
      return idle_peek::closed;
    }
    // A signal interrupted the call, which says nothing about the socket.
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return idle_peek::quiet;
    }
    return idle_peek::failed;
  }
}

std::string_view
describe(idle_peek found) noexcept
{
  switch (found) {
    case idle_peek::quiet:
      return "quiet";
    case idle_peek::closed:
      return "end of stream";
    case idle_peek::failed:
      return "failed";
    case idle_peek::unexpected_bytes:
      return "unexpected bytes";
  }
  // Reached only for a value outside the enumerators.
  return "failed";
}
} // namespace tarnwick::core::io

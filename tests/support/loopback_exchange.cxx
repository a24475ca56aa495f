/*
 * Sends the caller's bytes unchanged over a fresh blocking TCP socket, then gathers the reply up
 * to the end of the stream. A failed call becomes an exception carrying the errno text, and a
 * small owner closes the socket on return and on throw alike.
 */
#include "loopback_exchange.hxx"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {
[[noreturn]] void
fail(const char* what)
{
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The descriptor is closed however the exchange ends.
struct descriptor
{
  int fd;
  ~descriptor()
  {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // A copy would close the same descriptor twice.
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  descriptor(descriptor&&) = delete;
  descriptor& operator=(descriptor&&) = delete;
};
} // namespace

std::string
loopback_exchange(std::uint16_t port, const std::string& request)
{
  const descriptor socket{ ::socket(AF_INET, SOCK_STREAM, 0) };
  if (socket.fd < 0) {
    fail("creating a socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    fail("connecting on the loopback");
  }
  for (std::size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program.
    const auto n = ::send(socket.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      fail("writing on the loopback");
    }
    // send may accept only part of the data.
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[8192];
  for (;;) {
    const auto n = ::recv(socket.fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      fail("reading on the loopback");
    }
    // Zero means the server closed its side, so the request must be one after which it does.
    if (n == 0) {
      return answer;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}
} // namespace tarnwick::test

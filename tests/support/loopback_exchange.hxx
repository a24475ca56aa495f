#pragma once

// One exchange of bytes with a server on the IPv4 loopback, for tests that need a request
// exactly as they wrote it.

#include <cstdint>
#include <string>

namespace tarnwick::test {
/// Connects to 127.0.0.1:port, writes `request` and answers every byte received until the server
/// closes the connection. Throws std::runtime_error when the connect, a write or a read fails.
std::string
loopback_exchange(std::uint16_t port, const std::string& request);
} // namespace tarnwick::test

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core::utils
{
struct parsed_url {
  std::string scheme{};
  std::string host{};
  std::uint16_t port{ 0 };
  std::string path{};
};

// Splits "scheme://host[:port][/path]". Without a port the port is 443 for "https" and "wss", 80
// otherwise. A text of any other shape (a query or fragment included), or a port above 65535,
// gives the empty result (port 0).
[[nodiscard]] parsed_url
parse_url(std::string_view text);
} // namespace tarnwick::core::utils

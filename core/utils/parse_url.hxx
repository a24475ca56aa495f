#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core::utils {
struct parsed_url
{
  std::string scheme{};
  std::string host{};
  std::uint16_t port{ 0 };
  std::string path{};
};

// Splits "scheme://host[:port][/path]": a scheme of two or more ASCII letters, digits, '+', '-' or
// '.' starting with a letter; a host of one or more bytes up to the first '/' or ':', none of them
// '@', '?' or '#' (a host name, not user information, a query or a fragment; any other byte belongs
// to it); decimal digits for the port; a path holding no '?' or '#'.
// Without a port the port is 443 for "https" and "wss", 80 otherwise. A text of any other shape,
// or a port above 65535, gives the empty result (port 0). Linear time, any length.
[[nodiscard]] parsed_url
parse_url(std::string_view text);
} // namespace tarnwick::core::utils

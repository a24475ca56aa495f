#include "core/utils/parse_url.hxx"

#include <algorithm>
#include <limits>
#include <optional>

namespace tarnwick::core::utils {
namespace {
constexpr bool
is_ascii_letter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool
is_digit(char c)
{
  return c >= '0' && c <= '9';
}

constexpr bool
is_scheme_char(char c)
{
  return is_ascii_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// A letter and at least one more letter, digit, '+', '-' or '.'.
bool
is_scheme(std::string_view text)
{
  if (text.size() < 2 || !is_ascii_letter(text.front())) {
    return false;
  }
  for (const char c : text) {
    if (!is_scheme_char(c)) {
      return false;
    }
  }
  return true;
}

// One or more decimal digits (leading zeros allowed) of a value up to 65535.
std::optional<std::uint16_t>
parse_port(std::string_view digits)
{
  if (digits.empty()) {
    return std::nullopt;
  }
  constexpr unsigned max_port = std::numeric_limits<std::uint16_t>::max();
  unsigned value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max_port) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}
} // namespace

// A single left-to-right pass: scheme up to "://", the host up to the first '/' or ':', then an
// optional ":digits", then an optional path that holds no '?' or '#'. Linear in the text and
// without recursion, whatever its length.
parsed_url
parse_url(std::string_view text)
{
  const auto separator = text.find("://");
  if (separator == std::string_view::npos || !is_scheme(text.substr(0, separator))) {
    return {};
  }
  parsed_url url{};
  url.scheme = std::string{ text.substr(0, separator) };
  std::string_view rest = text.substr(separator + 3);

  // a host name: what would make it user information, a query or a fragment is refused
  const auto host_end = std::min(rest.find_first_of("/:"), rest.size());
  if (host_end == 0 || rest.substr(0, host_end).find_first_of("@?#") != std::string_view::npos) {
    return {};
  }
  url.host = std::string{ rest.substr(0, host_end) };
  rest.remove_prefix(host_end);

  const auto path_start = std::min(rest.find('/'), rest.size());
  if (!rest.empty() && rest.front() == ':') {
    const auto port = parse_port(rest.substr(1, path_start - 1));
    if (!port) {
      return {};
    }
    url.port = *port;
  } else {
    url.port = (url.scheme == "https" || url.scheme == "wss") ? 443 : 80;
  }
  rest.remove_prefix(path_start);

  if (rest.find_first_of("?#") != std::string_view::npos) {
    return {};
  }
  url.path = std::string{ rest };
  return url;
}
} // namespace tarnwick::core::utils

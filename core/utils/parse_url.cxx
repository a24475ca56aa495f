#include "core/utils/parse_url.hxx"

#include <limits>
#include <optional>
#include <regex>

namespace tarnwick::core::utils
{
namespace
{
const std::regex&
url_pattern()
{
  static const std::regex pattern{
    R"(^([a-zA-Z][a-zA-Z\d+\-.]+):\/\/([^\/:]+)(?::(\d+))?(\/[^?#]*)?$)",
    std::regex::ECMAScript,
  };
  return pattern;
}

std::optional<std::uint16_t>
parse_port(const std::string& digits)
{
  constexpr unsigned max_port = std::numeric_limits<std::uint16_t>::max();
  unsigned value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max_port) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}
} // namespace

parsed_url
parse_url(std::string_view text)
{
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, url_pattern())) {
    return {};
  }
  parsed_url url{};
  url.scheme = match[1].str();
  url.host = match[2].str();
  if (match[3].matched) {
    const auto port = parse_port(match[3].str());
    if (!port) {
      return {};
    }
    url.port = *port;
  } else {
    url.port = (url.scheme == "https" || url.scheme == "wss") ? 443 : 80;
  }
  if (match[4].matched) {
    url.path = match[4].str();
  }
  return url;
}
} // namespace tarnwick::core::utils

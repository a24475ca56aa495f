#include "core/http_content_length.hxx"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace tarnwick::core
{
std::uint64_t
content_length_of(const std::map<std::string, std::string>& headers)
{
  auto it = headers.find("content-length");
  if (it == headers.end()) {
    return 0;
  }
  const auto& text = it->second;
  std::uint64_t value = 0;
  const auto* first = text.data();
  const auto* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, value, 10);
  if (ec == std::errc::result_out_of_range) {
    throw std::out_of_range("content-length out of range: " + text);
  }
  if (ec != std::errc{} || end != last) {
    throw std::invalid_argument("content-length is not a number: " + text);
  }
  return value;
}
} // namespace tarnwick::core

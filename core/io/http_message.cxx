#include "core/io/http_message.hxx"

#include <limits>
#include <stdexcept>

namespace tarnwick::core::io {
http_response_body::http_response_body()
  : storage_{ std::make_shared<storage>() }
{
}

void
http_response_body::append(std::string_view bytes)
{
  storage_->data.append(bytes);
}

bool
must_close_connection(const std::map<std::string, std::string>& headers)
{
  auto it = headers.find("connection");
  return it != headers.end() && it->second == "close";
}

std::uint64_t
content_length(const std::map<std::string, std::string>& headers)
{
  auto it = headers.find("content-length");
  if (it == headers.end()) {
    return 0;
  }
  const std::string& text = it->second;
  if (text.empty()) {
    throw std::invalid_argument("content-length is not a number: \"" + text + "\"");
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      throw std::invalid_argument("content-length is not a number: \"" + text + "\"");
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      throw std::out_of_range("content-length is out of range: \"" + text + "\"");
    }
    value = value * 10 + digit;
  }
  return value;
}

bool
http_response::must_close_connection() const
{
  return io::must_close_connection(headers);
}
} // namespace tarnwick::core::io

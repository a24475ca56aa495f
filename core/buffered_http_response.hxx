#pragma once

#include "core/io/http_message.hxx"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tarnwick::core {
struct buffered_http_response_impl;

// A collected response of the HTTP component. A handle given with an error has nothing behind it.
class buffered_http_response
{
public:
  buffered_http_response() = default;
  explicit buffered_http_response(io::http_response response);

  [[nodiscard]] std::uint32_t status_code() const;
  [[nodiscard]] const std::map<std::string, std::string>& headers() const;
  // A copy of the collected body.
  [[nodiscard]] std::string body() const;
  // "content-length" as a number, 0 without the header; throws std::invalid_argument or
  // std::out_of_range for a value that is not an unsigned decimal number.
  [[nodiscard]] std::uint64_t content_length() const;

private:
  std::shared_ptr<buffered_http_response_impl> impl_{};
};
} // namespace tarnwick::core

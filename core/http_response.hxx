#pragma once

#include "core/io/http_streaming_response.hxx"
#include "core/utils/movable_function.hxx"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core {
struct http_response_impl;

// A streamed response of the HTTP component: status and headers at once, the body pulled chunk
// by chunk. A handle given with an error has nothing behind it.
class http_response
{
public:
  http_response() = default;
  explicit http_response(io::http_streaming_response response);
  // A response whose body is at hand already: each next_body_chunk hands out the next piece (empty
  // pieces are passed over), then the end. For readers fed from memory, as the fuzz targets are.
  [[nodiscard]] static http_response from_pieces(std::uint32_t status, std::vector<std::string> pieces);

  [[nodiscard]] std::uint32_t status_code() const;
  [[nodiscard]] const std::map<std::string, std::string>& headers() const;
  // The next piece of the body; an empty text with success marks the end.
  void next_body_chunk(utils::movable_function<void(std::string, std::error_code)>&& callback);
  // Ends the body with request_canceled.
  void close();
  // "content-length" as a number, 0 without the header; throws std::invalid_argument or
  // std::out_of_range for a value that is not an unsigned decimal number.
  [[nodiscard]] std::uint64_t content_length() const;

private:
  std::shared_ptr<http_response_impl> impl_{};
};
} // namespace tarnwick::core

#pragma once

#include "core/io/http_message.hxx"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::core::io {
struct http_parser_state;

// Bound on a response's status line and headers together, as they come over the wire. Real
// heads are a few hundred bytes; a server that sends more than this (say, endless headers) fails
// the response instead of growing the parser's memory without limit.
inline constexpr std::size_t max_response_head_size = 64 * 1024;

// Assembles one buffered response from the bytes read off a connection, in any number of feeds.
// Header names are lower-cased; the status text, header names and values that arrive split
// across feeds are joined. Moving a parser moves its llhttp state with it.
class http_parser
{
public:
  struct feed_result
  {
    // llhttp stopped on an error; the response cannot be parsed further
    bool failure{ false };
    // the message has ended
    bool complete{ false };
    // the status line and headers have ended (the streaming parser fills it)
    bool headers_complete{ false };
    // llhttp's error name when failure is set, else empty
    std::string error{};
    // the failure is a head longer than max_response_head_size ("HPE_HEADER_OVERFLOW")
    bool head_too_large{ false };
    // the failure is a collected body that passed max_response_body_size or whose
    // "content-length" announced more (buffered parser only)
    bool body_too_large{ false };
  };

  http_parser();
  ~http_parser();
  http_parser(http_parser&& other) noexcept;
  http_parser& operator=(http_parser&& other) noexcept;
  http_parser(const http_parser&) = delete;
  http_parser& operator=(const http_parser&) = delete;

  feed_result feed(std::string_view bytes);

  // llhttp's name of the parser's current error ("HPE_OK" when there is none).
  [[nodiscard]] std::string error_name() const;

  // Starts over for a new response (fresh response and storage).
  void reset();

  http_response response{};
  // current header name, lower-cased
  std::string header_field{};
  bool complete{ false };

private:
  friend struct http_parser_state;

  std::shared_ptr<http_parser_state> state_;
};
} // namespace tarnwick::core::io

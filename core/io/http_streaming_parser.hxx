#pragma once

#include "core/io/http_parser.hxx"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::core::io {
struct http_streaming_parser_state;

// Parses one streamed response: reports when the status line and headers are complete and
// collects the body bytes parsed since body_chunk was last emptied.
//
// Moving transfers what has been parsed (status, message, headers, body chunk, header name and
// both flags) but never the llhttp state: a parser assigned into keeps its own position in the
// byte stream, so exchanging two parsers exchanges their results while each goes on reading its
// own stream. A parser made by moving has no state; when it is assigned into, it takes over the
// state of the parser it is assigned from. Feeding a parser without state fails.
class http_streaming_parser
{
public:
  http_streaming_parser();
  ~http_streaming_parser();
  http_streaming_parser(http_streaming_parser&& other) noexcept;
  http_streaming_parser& operator=(http_streaming_parser&& other) noexcept;
  http_streaming_parser(const http_streaming_parser&) = delete;
  http_streaming_parser& operator=(const http_streaming_parser&) = delete;

  http_parser::feed_result feed(std::string_view bytes);

  [[nodiscard]] std::string error_name() const;

  void reset();

  std::uint32_t status_code{ 0 };
  std::string status_message{};
  // names lower-cased, values as received; the last of repeated headers wins
  std::map<std::string, std::string> headers{};
  // body bytes parsed since the chunk was last emptied
  std::string body_chunk{};
  std::string header_field{};
  bool headers_complete{ false };
  bool complete{ false };

private:
  friend struct http_streaming_parser_state;

  void take_parsed(http_streaming_parser& other) noexcept;

  std::shared_ptr<http_streaming_parser_state> state_;
};
} // namespace tarnwick::core::io

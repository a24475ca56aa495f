#pragma once

#include "core/utils/movable_function.hxx"

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace tarnwick::core::io {
class http_session;
class http_streaming_parser;
class http_streaming_response_body_impl;
struct http_streaming_response_impl;

// The body of a streamed response, pulled piece by piece from the session that received it.
// An empty text with success marks the end; after an error or a cancel every call reports an
// empty text with that error (once the bytes that came with the head have been handed out).
// One `next` at a time: ask again only after the previous callback has run.
class http_streaming_response_body
{
public:
  using next_handler = utils::movable_function<void(std::string, std::error_code)>;

  http_streaming_response_body() = default;
  // `session` is empty when the whole body came with the head; `exchange` is the session's number
  // of this streamed exchange, which the body may stop only while it lasts.
  http_streaming_response_body(asio::io_context& ctx,
                               std::shared_ptr<http_session> session,
                               std::string cached_data,
                               bool reading_complete,
                               std::uint64_t exchange);

  void next(next_handler&& callback);
  void cancel(std::error_code ec);
  void expires_at(std::chrono::steady_clock::time_point deadline);

private:
  std::shared_ptr<http_streaming_response_body_impl> impl_{};
};

// A response handed over as soon as its status line and headers have arrived. Copies share one
// response. A default-constructed response has nothing behind it (status 0, no headers).
class http_streaming_response
{
public:
  http_streaming_response() = default;
  // Takes the status, headers and the body bytes parsed so far from the parser; `session`
  // delivers the rest of the body (empty when the message is already complete) in its streamed
  // exchange `exchange`.
  http_streaming_response(asio::io_context& ctx,
                          const http_streaming_parser& parser,
                          std::shared_ptr<http_session> session,
                          std::uint64_t exchange);

  [[nodiscard]] std::uint32_t status_code() const;
  [[nodiscard]] const std::string& status_message() const;
  [[nodiscard]] const std::map<std::string, std::string>& headers() const;
  [[nodiscard]] http_streaming_response_body& body();
  // True exactly when the "connection" header is the five bytes "close".
  [[nodiscard]] bool must_close_connection() const;

private:
  std::shared_ptr<http_streaming_response_impl> impl_{};
};
} // namespace tarnwick::core::io

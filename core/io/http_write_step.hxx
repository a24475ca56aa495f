#pragma once

// How a command puts its request on a session and reads what comes back, by the kind of response
// it wants: the whole message (buffered), or the head with the body pulled later (streamed).

#include "core/bootstrap_result.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_streaming_response.hxx"
#include "core/utils/movable_function.hxx"

#include <cstdint>
#include <map>
#include <string>
#include <system_error>

namespace tarnwick::core::operations {
template<typename Response>
struct http_write_step;

template<>
struct http_write_step<io::http_response>
{
  using callback = utils::movable_function<void(std::error_code, io::http_response&&)>;

  // `on_complete` runs once the exchange no longer needs the session: with the whole message in,
  // that is right after the callback.
  static void write(io::http_session& session,
                    io::http_request& request,
                    callback&& on_response,
                    utils::movable_function<void()>&& on_complete)
  {
    session.write_and_subscribe(request,
                                [on_response = std::move(on_response), on_complete = std::move(on_complete)](
                                  std::error_code ec, io::http_response&& response) mutable {
                                  on_response(ec, std::move(response));
                                  if (on_complete) {
                                    on_complete();
                                  }
                                });
  }

  static std::uint32_t status(const io::http_response& response) { return response.status_code; }

  // The body as far as it is known when the command completes.
  static std::string body_text(const io::http_response& response) { return response.body.data(); }

  // A failure of the row lexer over a complete body.
  static std::error_code body_error(const io::http_response& response) { return response.body.ec(); }
};

template<>
struct http_write_step<io::http_streaming_response>
{
  using callback = utils::movable_function<void(std::error_code, io::http_streaming_response&&)>;

  // `on_complete` runs once the body has been read to its end or the exchange ended early.
  static void write(io::http_session& session,
                    io::http_request& request,
                    callback&& on_response,
                    utils::movable_function<void()>&& on_complete)
  {
    session.write_and_stream(
      request,
      [on_response = std::move(on_response)](bootstrap_result result, io::http_streaming_response response) mutable {
        on_response(error_code_of(result), std::move(response));
      },
      [on_complete = std::move(on_complete)]() mutable {
        if (on_complete) {
          on_complete();
        }
      });
  }

  static std::uint32_t status(const io::http_streaming_response& response) { return response.status_code(); }

  // The body is still on its way when the head is delivered.
  static std::string body_text(const io::http_streaming_response& /* response */) { return {}; }

  static std::error_code body_error(const io::http_streaming_response& /* response */) { return {}; }
};
} // namespace tarnwick::core::operations

#pragma once

// The one way a management reply becomes a response record. An error already in the context
// (a timeout, a cancel, a failed dispatch) passes through untouched. Otherwise the first row that
// holds the status and whose matcher accepts the body gives the error code (none for success);
// a status no row holds gets error_code_for_http_status. A row that reads the body hands the
// parsed JSON to the type's reader, which may refine the code; a body that is not JSON, or whose
// shape the reader refuses, gives parsing_failure with the data fields at their defaults and one
// debug log line. Nothing a server sends raises out of decode_reply.

#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwick::core::management {
// Any body when `first` is empty; a body that holds `first` byte for byte when only `first` is
// given; with `second` too, a body with a line that holds `first` and then `second`.
struct body_matcher
{
  std::string_view first{};
  std::string_view second{};

  [[nodiscard]] bool matches(std::string_view body) const noexcept;
};

// A row of this status holds whatever status the reply has.
inline constexpr std::uint32_t any_status{ 0xffffffffU };

struct reply_row
{
  std::uint32_t status{ 0 };
  // empty: success
  std::error_code ec{};
  body_matcher body{};
  // the body is parsed and given to the reader
  bool read_body{ false };
};

using reply_rows = std::initializer_list<reply_row>;

// The row for the reply, or nullptr.
[[nodiscard]] const reply_row*
match_reply_row(reply_rows rows, std::uint32_t status, std::string_view body) noexcept;

namespace detail {
// Parses `body` and calls read(value); false (and one debug log line) when the text is not JSON or
// read threw.
template<typename Read>
bool
read_json_body(std::string_view body, const std::string& client_context_id, Read&& read) noexcept;

void
log_unreadable_reply(const std::string& client_context_id, const char* reason) noexcept;
} // namespace detail

// `read(Response&, const utils::json::value&)` runs for a row with read_body; the response's
// ctx.ec holds the row's code when it runs.
template<typename Response, typename Read>
[[nodiscard]] Response
decode_reply(http_error_context&& ctx, const io::http_response& encoded, reply_rows rows, Read&& read) noexcept;

// For types that never read a body.
template<typename Response>
[[nodiscard]] Response
decode_reply(http_error_context&& ctx, const io::http_response& encoded, reply_rows rows) noexcept
{
  return decode_reply<Response>(std::move(ctx), encoded, rows, [](Response&, const auto&) {});
}
} // namespace tarnwick::core::management

#include "core/management/reply_decoder_impl.hxx"

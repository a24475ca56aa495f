#pragma once

// The one way a management reply becomes a response record. An error already in the context
// (a timeout, a cancel, a failed dispatch) passes through untouched. Otherwise the first row that
// holds the status and whose matcher accepts the body gives the error code (none for success);
// a status no row holds gets error_code_for_http_status. A row that reads the body hands the
// parsed JSON to the type's reader, which may refine the code; a body that is not JSON, or whose
// shape the reader refuses, gives parsing_failure with the data fields at their defaults and one
// debug log line. That line never holds a parser's or a reader's message, nor any piece of the
// body, which may echo what the request sent: only the kind of failure and, unless the request's
// body is secret, where the text stopped being JSON. Nothing a server sends raises out of
// decode_reply.

#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/management/reply_secrecy.hxx"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwick::core::management {
// Any body when `first` is empty; a body that holds `first` byte for byte when only `first` is
// given; with `second` too, a body with a line that holds `first`, at least one character and then
// `second`, case as written: the pattern "first.+second".
struct body_matcher
{
  std::string_view first{};
  std::string_view second{};

  [[nodiscard]] bool matches(std::string_view body) const noexcept;
};

// The status of a row that holds every status (no HTTP status is this large).
inline constexpr std::uint32_t any_status{ 0xffffffffU };

struct reply_row
{
  // the status the row holds, or any_status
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

// What the log says of a reply that could not be read, from the failure alone (null: not an
// exception of the standard library's): "not JSON", "JSON nested too deeply" or "not of the
// expected shape", and for an open reply that is no JSON where the text stopped being JSON
// ("not JSON at line 1, column 5 (byte 4)"). Never the failure's own text.
[[nodiscard]] std::string
unreadable_reply_reason(const std::exception* failure, reply_secrecy secrecy);

namespace detail {
// The kit's catch-and-log block: runs read() and answers true, or false and one debug log line
// (unreadable_reply_reason) when it threw.
template<typename Read>
bool
read_guarded(const std::string& client_context_id, reply_secrecy secrecy, Read&& read) noexcept;

// Parses `body` and calls read(value), guarded as read_guarded is.
template<typename Read>
bool
read_json_body(std::string_view body,
               const std::string& client_context_id,
               Read&& read,
               reply_secrecy secrecy = reply_secrecy::open) noexcept;

// The debug line of read_guarded.
void
log_unreadable_reply(const std::string& client_context_id,
                     const std::exception* failure,
                     reply_secrecy secrecy) noexcept;
} // namespace detail

// `read(Response&, const utils::json::value&)` runs for a row with read_body; the response's
// ctx.ec holds the row's code when it runs.
template<typename Response, typename Read>
[[nodiscard]] Response
decode_reply(http_error_context&& ctx,
             const io::http_response& encoded,
             reply_rows rows,
             Read&& read,
             reply_secrecy secrecy = reply_secrecy::open) noexcept;

// For types that never read a body.
template<typename Response>
[[nodiscard]] Response
decode_reply(http_error_context&& ctx, const io::http_response& encoded, reply_rows rows) noexcept
{
  return decode_reply<Response>(std::move(ctx), encoded, rows, [](Response&, const auto&) {});
}
} // namespace tarnwick::core::management

#include "core/management/reply_decoder_impl.hxx"

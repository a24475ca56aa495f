#pragma once

#include "core/io/http_message.hxx"

#include <tl/expected.hpp>

#include <cstddef>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::core::io {
// What the session that carries a request adds to it.
struct http_request_writer_context
{
  std::string_view user_agent{};
  std::string_view username{};
  std::string_view password{};
  // as stored, bracketed or not; the "host" header brackets an IPv6 literal
  std::string_view hostname{};
  std::string_view port{};
  // the "authorization" value as basic_authorization made it, when the session keeps one; when
  // empty it is made from username and password
  std::string_view authorization{};
};

// "Basic " and the base64 of "username:password".
[[nodiscard]] std::string
basic_authorization(std::string_view username, std::string_view password);

// A request in HTTP/1.1 form, in the pieces the session writes one after another: the request
// line with the "host" header, one piece per header line, the empty line and, when there is one, the body.
struct encoded_http_request
{
  std::vector<std::vector<std::byte>> pieces{};
  // the request asks for "connection: keep-alive"
  bool keep_alive{ false };
};

// Sets the request's "user-agent" and Basic "authorization" headers (replacing any the request
// has) and, for a non-empty body, "content-length", then renders the request. Names are compared
// without regard to case where the session writes the header itself: every spelling of
// "authorization", "client-context-id", "content-length" and "user-agent" becomes the one
// lower-case header (the computed value, or else the lower-case spelling's), and a "host" header
// of the request is dropped, since the request line carries the host. A header name that is not
// a token, or a method, path, header value, user agent, host name or port that holds CR, LF or
// NUL would split or cut the head: such a request is refused with invalid_argument and left
// untouched.
[[nodiscard]] tl::expected<encoded_http_request, std::error_code>
encode_http_request(http_request& request, const http_request_writer_context& context);

// A copy of one piece for the protocol log: the value of an "authorization" header line (the
// name in any case) is replaced by as many '*', so the line keeps its size. Any other piece is
// copied unchanged.
[[nodiscard]] std::vector<std::byte>
mask_for_protocol_log(const std::vector<std::byte>& piece);
} // namespace tarnwick::core::io

#pragma once

#include "core/io/http_message.hxx"

#include <tl/expected.hpp>

#include <cstddef>
#include <string>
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

// Renders requests for one session: the parts of the head that are the same for every request
// (the host, "authorization" and "user-agent" lines) are made once, and each request is written
// in one pass into the caller's buffer, which a session reuses from request to request.
class http_request_head_writer
{
public:
  explicit http_request_head_writer(const http_request_writer_context& context);

  // Appends the request in HTTP/1.1 form, head and body, to `out`, and says whether it asks for
  // "connection: keep-alive". The bytes are those encode_http_request writes for the request,
  // and the same requests are refused with invalid_argument (`out` then unchanged); the request
  // itself is left as it is.
  [[nodiscard]] tl::expected<bool, std::error_code> write(const http_request& request,
                                                          std::vector<std::byte>& out) const;

private:
  // " HTTP/1.1\r\nhost: <host>:<port>\r\n", after the method and path
  std::string request_line_end_{};
  std::string authorization_line_{};
  std::string user_agent_line_{};
  // the user agent, host name and port hold no CR, LF or NUL
  bool context_safe_{ false };
};

// Calls `piece(data, size)` for each piece of a rendered request, in the cut encode_http_request
// makes: the request line with the "host" header, each header line, the empty line and, when
// there is one, the body. Bytes without an empty line are cut after each line end.
template<typename Piece>
void
for_each_request_piece(const std::byte* data, std::size_t size, Piece&& piece)
{
  std::size_t begin = 0;
  std::size_t lines = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] != std::byte{ '\r' } || data[i + 1] != std::byte{ '\n' }) {
      continue;
    }
    const std::size_t end = i + 2;
    // the request line and the "host" line go together
    if (++lines == 1) {
      i = end - 1;
      continue;
    }
    const bool empty_line = end - begin == 2;
    piece(data + begin, end - begin);
    begin = end;
    i = end - 1;
    if (empty_line) {
      break;
    }
  }
  if (begin < size) {
    piece(data + begin, size - begin);
  }
}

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

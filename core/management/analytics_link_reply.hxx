#pragma once

// How the analytics service answers a link request: a JSON object with a "status" text and an
// "errors" list of {"code", "msg"}, or a plain text "<code>: <message>", or (create, replace, drop,
// listing) an empty 200. The server codes found among the problems are looked up in the request's
// ranked table, where the first row whose code any problem carries wins; with no row, the HTTP
// status decides (error_code_for_http_status). A "status" of "success" is a success; every other
// JSON object is an error, also with HTTP status 200. A reply of a shape other than these is a
// parsing_failure that keeps the problems read up to there. Nothing a server sends raises out of
// decode_link_reply.

#include "core/error_codes.hxx"
#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/management/analytics_problem.hxx"
#include "core/utils/json.hxx"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::core::management::analytics {
using core::management::analytics_problem;

// How a request's replies are read.
enum class link_reply_form
{
  // create, replace, drop: an empty 200 succeeds; a body that is not JSON may be plain text
  form_endpoint,
  // the listing: as form_endpoint, and a JSON array holds the links
  listing,
  // connect, disconnect: JSON only
  statement,
};

struct link_code_row
{
  std::uint32_t server_code{ 0 };
  std::error_code ec{};
};

using link_code_table = std::initializer_list<link_code_row>;

// What a reply said.
struct link_reply
{
  std::error_code ec{};
  // the "status" of a JSON object ("unknown" when it has none); empty for any other body
  std::string status{};
  std::vector<analytics_problem> errors{};
};

// The code of the first row that any problem carries, or nothing.
[[nodiscard]] std::optional<std::error_code>
ranked_code(link_code_table table, const std::vector<analytics_problem>& problems) noexcept;

// A plain-text reply "<code>:<message>": leading white space, an optional sign (a '-' negates
// modulo 2^32) and at least one decimal digit, at most 4294967295; the message is all that follows
// the first ':'. Nothing for any other text.
[[nodiscard]] std::optional<analytics_problem>
plain_text_problem(std::string_view body);

// Reads a reply of `status` and `body`. The listing hands each JSON array to `read_array`, which
// throws reply_shape_error for an element it refuses.
[[nodiscard]] link_reply
read_link_reply(std::uint32_t status,
                std::string_view body,
                link_reply_form form,
                link_code_table table,
                const std::function<void(const utils::json::value&)>& read_array = {}) noexcept;

// The response of a link request: an error already in the context passes through untouched;
// otherwise ctx.ec, status and errors come from the reply. A response with further data (the
// listing) keeps none of it when the reply is an error.
template<typename Response>
[[nodiscard]] Response
decode_link_reply(http_error_context&& ctx,
                  const io::http_response& encoded,
                  link_reply_form form,
                  link_code_table table,
                  const std::function<void(Response&, const utils::json::value&)>& read_array = {}) noexcept
{
  Response response{};
  response.ctx = std::move(ctx);
  if (response.ctx.ec) {
    return response;
  }
  std::function<void(const utils::json::value&)> read{};
  if (read_array) {
    read = [&response, &read_array](const utils::json::value& links) { read_array(response, links); };
  }
  auto reply = read_link_reply(encoded.status_code, encoded.body.data(), form, table, read);
  if (reply.ec) {
    Response empty{};
    empty.ctx = std::move(response.ctx);
    response = std::move(empty);
  }
  response.ctx.ec = reply.ec;
  response.status = std::move(reply.status);
  response.errors = std::move(reply.errors);
  return response;
}
} // namespace tarnwick::core::management::analytics

#pragma once

// How an eventing reply becomes a response record. The service names its refusals in the body,
// whatever the status, so the body is looked at first: an error body gives the code of its name
// and the problem, one that names an error without describing it parsing_failure. Then:
// - an action (deploy, undeploy, pause, resume, drop, upsert) succeeds on a success status with
//   an empty or JSON body; any other status is an error by error_code_for_http_status, even with
//   an empty body;
// - a reader (get, get all, status) reads the JSON body whatever the status; an empty body, text
//   that is not JSON, or JSON its reader refuses gives parsing_failure with the data fields at
//   their defaults (and, but for the empty body, the kit's one debug log line).
// An error already in the context passes through. Nothing a server sends raises out of here.

#include "core/error_codes.hxx"
#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/management/eventing_error.hxx"
#include "core/management/reply_decoder.hxx"
#include "core/utils/json.hxx"

#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwick::core::management {
// What the body of an action's reply is.
struct eventing_body
{
  enum class kind
  {
    empty,
    not_json,
    // names an error without its code or description
    unreadable_error,
    error,
    // JSON that is no error body
    other,
  };

  eventing_body::kind kind{ kind::empty };
  std::error_code ec{};
  eventing_problem problem{};
};

[[nodiscard]] eventing_body
examine_eventing_body(std::string_view body, const std::string& client_context_id) noexcept;

[[nodiscard]] constexpr bool
http_status_is_success(std::uint32_t status) noexcept
{
  return status >= 200 && status < 300;
}

// For the actions: nothing to read.
template<typename Response>
[[nodiscard]] Response
decode_eventing_action(http_error_context&& ctx, const io::http_response& encoded) noexcept
{
  Response response{};
  response.ctx = std::move(ctx);
  if (response.ctx.ec) {
    return response;
  }
  const auto& body = encoded.body.data();
  auto examined = examine_eventing_body(body, response.ctx.client_context_id);
  switch (examined.kind) {
    case eventing_body::kind::error:
      response.ctx.ec = examined.ec;
      response.error = std::move(examined.problem);
      return response;
    case eventing_body::kind::unreadable_error:
      response.ctx.ec = errc::make_error_code(errc::common::parsing_failure);
      return response;
    default:
      break;
  }
  if (!http_status_is_success(encoded.status_code)) {
    response.ctx.ec = error_code_for_http_status(encoded.status_code, body);
  } else if (examined.kind == eventing_body::kind::not_json) {
    response.ctx.ec = errc::make_error_code(errc::common::parsing_failure);
  }
  return response;
}

// For the readers: `read(Response&, const utils::json::value&)` fills the data fields from a body
// that is no error body, and throws for one of another shape.
template<typename Response, typename Read>
[[nodiscard]] Response
decode_eventing_reader(http_error_context&& ctx, const io::http_response& encoded, Read&& read) noexcept
{
  Response response{};
  response.ctx = std::move(ctx);
  if (response.ctx.ec) {
    return response;
  }
  const auto& body = encoded.body.data();
  if (body.empty()) {
    response.ctx.ec = errc::make_error_code(errc::common::parsing_failure);
    return response;
  }
  const bool read_whole =
    detail::read_json_body(body, response.ctx.client_context_id, [&response, &read](const utils::json::value& value) {
      if (auto [ec, problem] = eventing_error_from_body(value); ec) {
        response.ctx.ec = ec;
        response.error = std::move(problem);
        return;
      }
      read(response, value);
    });
  if (!read_whole) {
    Response empty{};
    empty.ctx = std::move(response.ctx);
    empty.ctx.ec = errc::make_error_code(errc::common::parsing_failure);
    return empty;
  }
  return response;
}
} // namespace tarnwick::core::management

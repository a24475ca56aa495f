#pragma once

// The templates of reply_decoder.hxx.

#include "core/error_codes.hxx"
#include "core/management/error_helpers.hxx"
#include "core/management/reply_decoder.hxx"
#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::management {
namespace detail {
template<typename Read>
bool
read_guarded(const std::string& client_context_id, reply_secrecy secrecy, Read&& read) noexcept
{
  try {
    read();
    return true;
  } catch (const std::exception& e) {
    log_unreadable_reply(client_context_id, &e, secrecy);
  } catch (...) {
    log_unreadable_reply(client_context_id, nullptr, secrecy);
  }
  return false;
}

template<typename Read>
bool
read_json_body(std::string_view body, const std::string& client_context_id, Read&& read, reply_secrecy secrecy) noexcept
{
  return read_guarded(client_context_id, secrecy, [&]() { read(utils::json::parse_json_text(body)); });
}
} // namespace detail

template<typename Response, typename Read>
Response
decode_reply(http_error_context&& ctx,
             const io::http_response& encoded,
             reply_rows rows,
             Read&& read,
             reply_secrecy secrecy) noexcept
{
  Response response{};
  response.ctx = std::move(ctx);
  if (response.ctx.ec) {
    return response;
  }
  const auto& body = encoded.body.data();
  const auto* row = match_reply_row(rows, encoded.status_code, body);
  if (row == nullptr) {
    response.ctx.ec = error_code_for_http_status(encoded.status_code, body);
    return response;
  }
  response.ctx.ec = row->ec;
  if (!row->read_body) {
    return response;
  }
  const bool read_whole = detail::read_json_body(
    body, response.ctx.client_context_id, [&](const utils::json::value& value) { read(response, value); }, secrecy);
  if (!read_whole) {
    Response empty{};
    empty.ctx = std::move(response.ctx);
    empty.ctx.ec = errc::make_error_code(errc::common::parsing_failure);
    return empty;
  }
  return response;
}
} // namespace tarnwick::core::management

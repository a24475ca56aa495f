#pragma once

// How the query index requests read the query service's answers: a create, drop or build by its
// "status" and "errors" whatever the HTTP status; a selection from the catalogue only from a 200
// whose "status" is "success", a failed one by its status, unless its entries name a limit.

#include "core/error_codes.hxx"
#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/management/error_helpers.hxx"
#include "core/management/json_record.hxx"
#include "core/management/query_index.hxx"
#include "core/management/reply_decoder.hxx"

#include <utility>

namespace tarnwick::core::management::query {
// `classify(errors, http_status, body)` gives the code of an answer that did not succeed.
template<typename Response, typename Classify>
[[nodiscard]] Response
decode_index_statement(http_error_context&& ctx, const io::http_response& encoded, Classify&& classify) noexcept
{
  return decode_reply<Response>(std::move(ctx),
                                encoded,
                                { { any_status, {}, {}, true } },
                                [&](Response& response, const utils::json::value& reply) {
                                  auto answer = read_index_statement_reply(reply);
                                  const bool succeeded = answer.succeeded();
                                  response.status = std::move(answer.status);
                                  if (succeeded) {
                                    return;
                                  }
                                  response.errors = std::move(answer.errors);
                                  response.ctx.ec = classify(response.errors, encoded.status_code, encoded.body.data());
                                });
}

// `read(response, element)` takes each element of "results" in order.
template<typename Response, typename Read>
[[nodiscard]] Response
decode_catalogue_selection(http_error_context&& ctx, const io::http_response& encoded, Read&& read) noexcept
{
  const bool answered = !ctx.ec;
  auto response = decode_reply<Response>(
    std::move(ctx), encoded, { { 200, {}, {}, true } }, [&](Response& response, const utils::json::value& reply) {
      auto answer = read_index_statement_reply(reply);
      const bool succeeded = answer.succeeded();
      response.status = std::move(answer.status);
      if (!succeeded) {
        response.ctx.ec = index_limit_or_status_error(answer.errors, encoded.status_code, encoded.body.data());
        return;
      }
      if (text_contains(encoded.body.data(), "insufficient user permissions")) {
        response.ctx.ec = errc::make_error_code(errc::common::authentication_failure);
        return;
      }
      json_record{ reply, "reply" }.each(
        "results", true, [&](const utils::json::value& element) { read(response, element); });
    });
  if (answered && encoded.status_code != 200) {
    // the status rule, unless the service's own entries name a limit
    if (auto limit = limit_error_in_body(encoded.body.data()); limit) {
      response.ctx.ec = *limit;
    }
  }
  return response;
}
} // namespace tarnwick::core::management::query

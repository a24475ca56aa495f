#pragma once

// What the analytics management statements share: a dataverse name quoted for a statement, the
// check of the names a statement puts between backticks, the request that carries a statement
// (POST of {"statement": ...} to "/analytics/service"), and the reading of the service's reply:
// its "status", its problems and one error code chosen by the request's ranked code rules.
//
// A reply is a success exactly when its "status" is "success", whatever the HTTP status; the
// HTTP status only decides the code of a failure that no rule of the request names.

#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/management/analytics_problem.hxx"
#include "core/management/json_record.hxx"
#include "core/management/management_request.hxx"
#include "core/management/reply_decoder.hxx"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::core::management {
// A dataverse name as a statement names it: in backticks, each '/' (which separates the parts of a
// multi-part name) written "`.`", so "a/b" gives "`a`.`b`" and "" gives "``". Call it only for a
// name that fits_in_backticks.
[[nodiscard]] std::string
quote_dataverse_name(std::string_view name);

// False when a name holds a backtick, which would end its quoting and let the rest of the name
// become statement text.
[[nodiscard]] bool
fits_in_backticks(std::initializer_list<std::string_view> names) noexcept;

// The parts of a request that carries the statement.
[[nodiscard]] request_parts
statement_parts(std::string_view statement);

// The parts of a statement whose names were refused: invalid_argument, nothing is sent.
[[nodiscard]] request_parts
refused_statement();

// The server code `code` anywhere in "errors" gives `ec`. A request's rules rank by their order:
// the first rule whose code occurs decides, wherever its code stands in the array.
struct analytics_code_rule
{
  std::uint32_t code{ 0 };
  std::error_code ec{};
};
using analytics_code_rules = std::initializer_list<analytics_code_rule>;

// The reply's "status": "unknown" when absent or null. Throws reply_shape_error for another type.
[[nodiscard]] std::string
reply_status(const json_record& reply);

// The problems of "errors", in order; none when it is absent or not an array. Each element must be
// an object with a numeric "code" (cut to 32 bits; a fraction is cut toward zero first) and a
// text "msg": reply_shape_error otherwise.
[[nodiscard]] std::vector<analytics_problem>
reply_problems(const json_record& reply);

// The code of a failed reply: the first rule whose code one of the problems holds, else
// error_code_for_http_status.
[[nodiscard]] std::error_code
ranked_error(const std::vector<analytics_problem>& problems,
             analytics_code_rules rules,
             std::uint32_t http_status,
             std::string_view body);

// The response of a statement request (one with `ctx`, `status` and `errors`). On success
// `read_results(response, reply)` reads what the request lists; a body that is not JSON, or not
// of the reply's shape, gives parsing_failure with every field but ctx at its default.
template<typename Response, typename ReadResults>
[[nodiscard]] Response
decode_statement_reply(http_error_context&& ctx,
                       const io::http_response& encoded,
                       analytics_code_rules rules,
                       ReadResults&& read_results) noexcept
{
  return decode_reply<Response>(
    std::move(ctx), encoded, { { any_status, {}, {}, true } }, [&](Response& response, const utils::json::value& v) {
      const json_record reply{ v, "reply" };
      response.status = reply_status(reply);
      if (response.status == "success") {
        read_results(response, reply);
        return;
      }
      response.errors = reply_problems(reply);
      response.ctx.ec = ranked_error(response.errors, rules, encoded.status_code, encoded.body.data());
    });
}

template<typename Response>
[[nodiscard]] Response
decode_statement_reply(http_error_context&& ctx, const io::http_response& encoded, analytics_code_rules rules) noexcept
{
  return decode_statement_reply<Response>(std::move(ctx), encoded, rules, [](Response&, const json_record&) {});
}
} // namespace tarnwick::core::management

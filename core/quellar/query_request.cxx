/*
 * Builds a query's JSON body, wraps it in an HTTP request and later renews its timeout.
 * build_query_body comes first and can fail, returning the caller's mistake as an error; its
 * result goes to build_query_request, which stores the body as text. The caller has to keep the
 * JSON value as well, since set_query_timeout edits it and writes the text anew.
 */
#include "core/quellar/query_request.hxx"

#include "core/logger/logger.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/utils/shown_text.hxx"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace tarnwick::core::quellar {
namespace {
// The body's values arrive as raw JSON from the caller; one that does not parse (or holds
// nothing) is the caller's mistake, reported instead of thrown out of execute_query.
tl::expected<utils::json::value, error>
parse_parameter(const json_string& input, const std::string& what)
{
  utils::json::value parsed;
  try {
    parsed = utils::json::parse_json_string(input);
  } catch (const utils::json::parse_error& e) {
    return tl::unexpected(
      error{ client_errc::invalid_argument, fmt::format("The {} is not valid JSON: {}", what, e.what()) });
  }
  // Parsing can succeed and still leave no value, so this is checked apart from the exception.
  if (utils::json::is_uninitialized(parsed)) {
    return tl::unexpected(error{ client_errc::invalid_argument, fmt::format("The {} holds no JSON value.", what) });
  }
  return parsed;
}
} // namespace

std::string
query_timeout_text(std::chrono::milliseconds timeout)
{
  constexpr std::int64_t extra = 5000;
  const std::int64_t ms = timeout.count();
  // Compared before adding, because signed overflow is undefined: 75000 gives "80000ms", and a
  // count within 5000 of the maximum gives the maximum.
  const std::int64_t total =
    ms > std::numeric_limits<std::int64_t>::max() - extra ? std::numeric_limits<std::int64_t>::max() : ms + extra;
  return fmt::format("{}ms", total);
}

tl::expected<utils::json::value, error>
build_query_body(const query_options& options, const std::string& client_context_id, std::chrono::milliseconds timeout)
{
  if (auto refused = validate_query_context_names(options); refused) {
    return tl::unexpected(std::move(refused));
  }
  utils::json::value body = utils::json::value::object();
  body["statement"] = options.statement;
  body["client_context_id"] = client_context_id;
  // With only one name present the member is left out without an error. Names a and b give
  // default:`a`.`b`.
  if (options.database_name && options.scope_name) {
    body["query_context"] = fmt::format("default:`{}`.`{}`", *options.database_name, *options.scope_name);
  }
  if (!options.positional_parameters.empty()) {
    utils::json::value args = utils::json::value::array();
    for (std::size_t i = 0; i < options.positional_parameters.size(); ++i) {
      auto parsed = parse_parameter(options.positional_parameters[i], fmt::format("positional parameter {}", i));
      if (!parsed) {
        // The first bad value ends the build, so no partial body is returned. Positions in the
        // message count from 0.
        return tl::unexpected(std::move(parsed.error()));
      }
      args.push_back(std::move(*parsed));
    }
    body["args"] = std::move(args);
  }
  for (const auto& [name, value] : options.named_parameters) {
    std::string member{ name };
    // The empty test guards front(). Names "x" and "$x" both become "$x"; the map yields "$x"
    // first, so the value given under "x" is the one that stays.
    if (member.empty() || member.front() != '$') {
      member.insert(member.begin(), '$');
    }
    auto parsed = parse_parameter(value, fmt::format("named parameter \"{}\"", utils::shown_text(name)));
    if (!parsed) {
      return tl::unexpected(std::move(parsed.error()));
    }
    body[member] = std::move(*parsed);
  }
  // An explicit false is sent as false; only an absent option leaves the member out.
  if (options.read_only) {
    body["readonly"] = *options.read_only;
  }
  if (options.scan_consistency) {
    switch (*options.scan_consistency) {
      case query_scan_consistency::not_bounded:
        body["scan_consistency"] = "not_bounded";
        break;
      case query_scan_consistency::request_plus:
        body["scan_consistency"] = "request_plus";
        break;
    }
  }
  body["timeout"] = query_timeout_text(timeout);
  // Has to stay after every other member, since assigning by name is what lets a raw entry replace
  // one set above, "timeout" included.
  for (const auto& [name, value] : options.raw) {
    auto parsed = parse_parameter(value, fmt::format("raw option \"{}\"", utils::shown_text(name)));
    if (!parsed) {
      return tl::unexpected(std::move(parsed.error()));
    }
    body[name] = std::move(*parsed);
  }
  return body;
}

http_request
build_query_request(const query_options& options,
                    const utils::json::value& body,
                    const std::string& client_context_id,
                    std::chrono::milliseconds timeout)
{
  http_request request{};
  request.type = service_type::analytics;
  request.method = "POST";
  request.path = "/api/v1/request";
  request.headers["connection"] = "keep-alive";
  request.headers["content-type"] = "application/json";
  // False and absent are treated alike: no header is sent.
  if (options.priority.value_or(false)) {
    request.headers["analytics-priority"] = "-1";
  }
  // A snapshot of the body: later changes to the JSON value do not reach the request until it is
  // serialised again.
  request.body = utils::json::json_to_text(body);
  request.client_context_id = client_context_id;
  request.timeout = timeout;
  request.is_read_only = options.read_only.value_or(false);
  // The body carries the statement and its parameters: debug level only.
  TW_LOG_DEBUG("QUERY REQUEST: client_context_id={}, body={}.", client_context_id, request.body);
  return request;
}

void
set_query_timeout(utils::json::value& body, http_request& request, std::chrono::milliseconds timeout)
{
  // The request gets the plain timeout and the body the extended one: 2500 ms here becomes
  // "7500ms" there. The body must be the one this request was built from, because its whole text
  // is replaced.
  request.timeout = timeout;
  body["timeout"] = query_timeout_text(timeout);
  request.body = utils::json::json_to_text(body);
}
} // namespace tarnwick::core::quellar

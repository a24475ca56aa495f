/*
 * Turns one analytics statement into an HTTP request with a JSON body, and the service's reply
 * into rows, metadata and an error code. encode_to keeps the body it sent in encoded_body, and
 * make_response copies that text into the error context, so both have to run on the same request
 * object. A reply that arrives is parsed whole, and its status then decides between success and an
 * error code looked up from the first listed error.
 */
#include "core/operations/document_analytics.hxx"

#include "core/cluster_options.hxx"
#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/operations/service_reply.hxx"
#include "core/operations/statement_body.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace tarnwick::core::operations {
namespace {
constexpr const char* encode_function = "tarnwick::core::operations::analytics_request::encode_to";
constexpr const char* response_function = "tarnwick::core::operations::analytics_request::make_response";

// The wide row 24000 to 24999 overlaps the single codes above it: 24025 fits both its own row and
// the wide one, while 24100 fits only the wide one and gives compilation_failure.
std::error_code
error_code_for_analytics_error(std::uint64_t code)
{
  using errc::analytics;
  static const ranked_code table[] = {
    { 21002, 21002, errc::make_error_code(errc::common::unambiguous_timeout) },
    { 23007, 23007, errc::make_error_code(analytics::job_queue_full) },
    { 24006, 24006, errc::make_error_code(analytics::link_not_found) },
    { 24025, 24025, errc::make_error_code(analytics::dataset_not_found) },
    { 24044, 24045, errc::make_error_code(analytics::dataset_not_found) },
    { 24034, 24034, errc::make_error_code(analytics::dataverse_not_found) },
    { 24039, 24039, errc::make_error_code(analytics::dataverse_exists) },
    { 24040, 24040, errc::make_error_code(analytics::dataset_exists) },
    { 24000, 24999, errc::make_error_code(analytics::compilation_failure) },
  };
  // A code that fits no row, such as 25000, becomes internal_server_failure.
  return rank_service_code(table, code).value_or(errc::make_error_code(errc::common::internal_server_failure));
}

// Takes the messages out of the list it is given, which is spent afterwards.
std::vector<analytics_response::problem>
to_problems(std::vector<service_problem>&& read)
{
  std::vector<analytics_response::problem> problems{};
  problems.reserve(read.size());
  for (auto& p : read) {
    problems.push_back({ p.code, std::move(p.message) });
  }
  return problems;
}

analytics_response::metrics_data
read_metrics(const utils::json::value& metrics)
{
  analytics_response::metrics_data data{};
  // The cast assigns the shared base part alone, so the analytics count has to be filled in
  // separately.
  static_cast<statement_metrics&>(data) = read_statement_metrics(metrics);
  data.processed_objects = read_required_count(metrics, "processedObjects");
  return data;
}
} // namespace

// The match is exact and case-sensitive: "Success" gives unknown, which make_response treats as a
// failure.
analytics_status
analytics_status_from_text(std::string_view text)
{
  static constexpr std::pair<std::string_view, analytics_status> names[] = {
    { "running", analytics_status::running }, { "success", analytics_status::success },
    { "errors", analytics_status::errors },   { "completed", analytics_status::completed },
    { "stopped", analytics_status::stopped }, { "timedout", analytics_status::timedout },
    { "closed", analytics_status::closed },   { "fatal", analytics_status::fatal },
    { "aborted", analytics_status::aborted },
  };
  for (const auto& [name, status] : names) {
    if (name == text) {
      return status;
    }
  }
  return analytics_status::unknown;
}

std::error_code
analytics_request::encode_to(io::http_request& encoded, const http_command_context& context)
{
  auto body = utils::json::value::object();
  body["statement"] = statement;
  body["client_context_id"] = encoded.client_context_id;
  // the analytics service is told the client's own timeout
  body["timeout"] = fmt::format("{}ms", encoded.timeout.count());
  if (auto ec = put_parameters(body, named_parameters, positional_parameters); ec) {
    return ec;
  }
  if (readonly) {
    body["readonly"] = true;
  }
  // When no consistency is chosen the member is left out of the body.
  if (scan_consistency) {
    body["scan_consistency"] =
      *scan_consistency == analytics_scan_consistency::request_plus ? "request_plus" : "not_bounded";
  }
  if (scope_qualifier) {
    body["query_context"] = *scope_qualifier;
  } else if (bucket_name && scope_name) {
    // Bucket and scope count only as a pair; with just one of them set, no query context is sent.
    std::string query_context{};
    if (auto ec = make_scope_query_context(*bucket_name, *scope_name, query_context); ec) {
      return ec;
    }
    body["query_context"] = std::move(query_context);
  }
  if (auto ec = put_raw_members(body, raw); ec) {
    return ec;
  }
  // The body must be complete by now, because this step writes it into the request and into
  // encoded_body.
  if (auto ec = put_statement_request(encoded, service_type::analytics, body, encoded_body); ec) {
    return ec;
  }
  if (priority) {
    encoded.headers["analytics-priority"] = "-1";
  }
  const auto level = statement_log_level(context.options);
  // The check saves building the statement's text when neither the level nor a custom logger wants
  // it. Parameters are not part of the message.
  if (logger::should_log(level) || logger::should_log_custom()) {
    TW_LOG_AT(__FILE__,
              __LINE__,
              encode_function,
              level,
              R"(ANALYTICS: client_context_id="{}", {})",
              encoded.client_context_id,
              utils::json::json_to_text(utils::json::at(body, "statement")));
  }
  // The callback is taken only after the steps that can fail, so an encode that returns an error
  // leaves it in the request. The member is cleared by hand because a move alone need not leave it
  // empty. Without a row callback, stream_results gets a null pointer.
  std::shared_ptr<statement_row_callback> callback{};
  if (row_callback) {
    callback = std::make_shared<statement_row_callback>(std::move(row_callback));
    row_callback = nullptr;
  }
  stream_results(encoded, callback);
  return {};
}

analytics_response
analytics_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  analytics_response response{};
  response.ctx = analytics_error_context::from_dispatch(std::move(ctx));
  response.ctx.statement = statement;
  response.ctx.parameters = encoded_body;
  // Statement and parameters are already in the context here, so a failed dispatch still reports
  // them. The body is not parsed in that case.
  if (response.ctx.ec) {
    response.ctx.ec = statement_failure(response.ctx.ec);
    return response;
  }
  // Invalid JSON and a reply of the wrong shape both end as parsing_failure. Metadata read before
  // the exception stays in the response.
  try {
    const auto reply = utils::json::parse_json_text(encoded.body.data());
    if (!reply.is_object()) {
      throw reply_shape_error("the reply is not an object");
    }
    auto& meta = response.meta;
    meta.request_id = read_optional_text(reply, "requestID").value_or(std::string{});
    meta.client_context_id = read_client_context_id(reply, response.ctx.client_context_id, response_function);
    const auto* status = utils::json::find(reply, "status");
    if (status == nullptr) {
      throw reply_shape_error("the reply has no \"status\"");
    }
    // A missing status is a malformed reply, but one that is not a string, or not a known name, is
    // read as unknown and handled with the failures below.
    meta.status =
      status->is_string() ? analytics_status_from_text(status->get<std::string>()) : analytics_status::unknown;
    if (const auto* signature = utils::json::find(reply, "signature"); signature != nullptr) {
      meta.signature = utils::json::json_to_text(*signature);
    }
    if (const auto* metrics = utils::json::find(reply, "metrics"); metrics != nullptr) {
      meta.metrics = read_metrics(*metrics);
    }
    meta.errors = to_problems(read_service_problems(utils::json::find(reply, "errors"), false));
    meta.warnings = to_problems(read_service_problems(utils::json::find(reply, "warnings"), false));
    response.rows = read_rows(reply);
  } catch (const std::exception& e) {
    TW_LOG_AT(__FILE__,
              __LINE__,
              response_function,
              logger::level::debug,
              R"(unreadable analytics reply: client_context_id="{}", {})",
              response.ctx.client_context_id,
              e.what());
    response.ctx.ec = errc::make_error_code(errc::common::parsing_failure);
    return response;
  }
  // Only "success" passes; even "completed" goes on to the error path. Errors listed beside a
  // success status stay in the metadata and set no error code.
  if (response.meta.status == analytics_status::success) {
    return response;
  }
  if (response.meta.errors.empty()) {
    response.ctx.ec = errc::make_error_code(errc::common::internal_server_failure);
    return response;
  }
  // The first error alone decides the code: 24045 followed by 24000 gives dataset_not_found. The
  // rest can still be read in meta.errors.
  const auto& first = response.meta.errors.front();
  response.ctx.first_error_code = first.code;
  response.ctx.first_error_message = first.message;
  response.ctx.ec = error_code_for_analytics_error(first.code);
  return response;
}
} // namespace tarnwick::core::operations

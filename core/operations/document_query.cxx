#include "core/operations/document_query.hxx"

#include "core/cluster_options.hxx"
#include "core/error_codes.hxx"
#include "core/io/retry_http_request.hxx"
#include "core/logger/logger.hxx"
#include "core/management/error_helpers.hxx"
#include "core/operations/service_reply.hxx"
#include "core/operations/statement_body.hxx"
#include "core/query_cache.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace tarnwick::core::operations {
namespace {
constexpr const char* encode_function = "tarnwick::core::operations::query_request::encode_to";
constexpr const char* response_function = "tarnwick::core::operations::query_request::make_response";

bool
has_capability(const http_command_context& context, topology::cluster_capability capability)
{
  return context.config && context.config->cluster_capabilities.count(capability) > 0;
}

// The timeout the service is told: a little less than the client waits, so that the service's
// own timeout error arrives before the client gives up.
std::string
server_timeout(std::chrono::milliseconds timeout)
{
  if (timeout > std::chrono::milliseconds(5000)) {
    timeout -= std::chrono::milliseconds(500);
  }
  return fmt::format("{}ms", timeout.count());
}

void
put_scan_vectors(utils::json::value& body, const std::vector<mutation_token>& tokens)
{
  auto vectors = utils::json::value::object();
  for (const auto& token : tokens) {
    auto& bucket = vectors[token.bucket_name];
    if (!bucket.is_object()) {
      bucket = utils::json::value::object();
    }
    // a later token of the same partition replaces an earlier one
    bucket[std::to_string(token.partition_id)] =
      utils::json::value::array({ token.sequence_number, std::to_string(token.partition_uuid) });
  }
  body["scan_consistency"] = "at_plus";
  body["scan_vectors"] = std::move(vectors);
}

std::error_code
error(errc::common code)
{
  return errc::make_error_code(code);
}
} // namespace

std::error_code
query_request::encode_to(io::http_request& encoded, const http_command_context& context)
{
  cache = &context.cache;
  auto body = utils::json::value::object();
  body["client_context_id"] = encoded.client_context_id;
  bool plan_fetch = false;
  const query_cache::key key{ query_context, statement };
  if (adhoc) {
    body["statement"] = statement;
  } else if (auto entry = context.cache.get(key); entry) {
    body["prepared"] = entry->name;
    if (entry->encoded_plan) {
      body["encoded_plan"] = *entry->encoded_plan;
    }
  } else {
    body["statement"] = "PREPARE " + statement;
    if (has_capability(context, topology::cluster_capability::enhanced_prepared_statements)) {
      body["auto_execute"] = true;
    } else {
      plan_fetch = true;
    }
  }
  body["timeout"] = server_timeout(encoded.timeout);
  if (auto ec = put_parameters(body, named_parameters, positional_parameters); ec) {
    return ec;
  }
  if (profile) {
    switch (*profile) {
      case query_profile::off:
        body["profile"] = "off";
        break;
      case query_profile::phases:
        body["profile"] = "phases";
        break;
      case query_profile::timings:
        body["profile"] = "timings";
        break;
    }
  }
  if (use_replica) {
    if (!has_capability(context, topology::cluster_capability::read_from_replica)) {
      return error(errc::common::feature_not_available);
    }
    body["use_replica"] = *use_replica ? "on" : "off";
  }
  const std::pair<const char*, const std::optional<std::uint64_t>&> counts[] = {
    { "max_parallelism", max_parallelism },
    { "pipeline_cap", pipeline_cap },
    { "pipeline_batch", pipeline_batch },
    { "scan_cap", scan_cap },
  };
  for (const auto& [name, value] : counts) {
    if (value) {
      body[name] = std::to_string(*value);
    }
  }
  if (!metrics) {
    body["metrics"] = false;
  }
  if (readonly) {
    body["readonly"] = true;
  }
  if (use_fts) {
    body["use_fts"] = true;
  }
  if (preserve_expiry) {
    body["preserve_expiry"] = true;
  }
  bool bounded = false;
  if (scan_consistency) {
    switch (*scan_consistency) {
      case query_scan_consistency::not_bounded:
        body["scan_consistency"] = "not_bounded";
        break;
      case query_scan_consistency::request_plus:
        body["scan_consistency"] = "request_plus";
        bounded = true;
        break;
    }
  } else if (!mutation_state.empty()) {
    put_scan_vectors(body, mutation_state);
    bounded = true;
  }
  if (bounded && scan_wait) {
    body["scan_wait"] = fmt::format("{}ms", scan_wait->count());
  }
  if (query_context) {
    body["query_context"] = *query_context;
  }
  if (auto ec = put_raw_members(body, raw); ec) {
    return ec;
  }
  if (auto ec = put_statement_request(encoded, service_type::query, body, encoded_body); ec) {
    return ec;
  }
  extract_encoded_plan = plan_fetch;
  encoded.headers["connection"] = "keep-alive";

  const auto level = statement_log_level(context.options);
  if (logger::should_log(level) || logger::should_log_custom()) {
    auto logged = std::move(body);
    utils::json::value logged_statement = statement;
    utils::json::value logged_prepared = false;
    if (auto* member = utils::json::find(logged, "statement"); member != nullptr && member->is_string()) {
      logged_statement = *member;
    }
    if (auto* member = utils::json::find(logged, "prepared"); member != nullptr && member->is_string()) {
      logged_prepared = *member;
    }
    logged.erase("statement");
    logged.erase("prepared");
    TW_LOG_AT(__FILE__,
              __LINE__,
              encode_function,
              level,
              R"(QUERY: client_context_id="{}", prep={}, {}, options={})",
              encoded.client_context_id,
              utils::json::json_to_text(logged_prepared),
              utils::json::json_to_text(logged_statement),
              utils::json::json_to_text(logged));
  }

  if (row_callback && !shared_row_callback_) {
    shared_row_callback_ = std::make_shared<row_callback_type>(std::move(row_callback));
    row_callback = nullptr;
  }
  // a plan fetch answers with the plan as its one row: that row is not the caller's
  stream_results(encoded, plan_fetch ? nullptr : shared_row_callback_);
  return {};
}

namespace {
query_response::metrics_data
read_metrics(const utils::json::value& metrics)
{
  query_response::metrics_data data{};
  static_cast<statement_metrics&>(data) = read_statement_metrics(metrics);
  data.sort_count = read_optional_count(metrics, "sortCount");
  data.mutation_count = read_optional_count(metrics, "mutationCount");
  return data;
}

void
read_reply(query_response& response, const utils::json::value& reply)
{
  if (!reply.is_object()) {
    throw reply_shape_error("the reply is not an object");
  }
  auto& meta = response.meta;
  meta.request_id = read_optional_text(reply, "requestID").value_or(std::string{});
  meta.client_context_id = read_client_context_id(reply, response.ctx.client_context_id, response_function);
  meta.status = read_service_status(reply).value_or(std::string{});
  if (const auto* signature = utils::json::find(reply, "signature"); signature != nullptr) {
    meta.signature = utils::json::json_to_text(*signature);
  }
  response.prepared = read_optional_text(reply, "prepared");
  if (const auto* profile = utils::json::find(reply, "profile"); profile != nullptr) {
    meta.profile = utils::json::json_to_text(*profile);
  }
  if (const auto* metrics = utils::json::find(reply, "metrics"); metrics != nullptr) {
    meta.metrics = read_metrics(*metrics);
  }
  if (const auto* errors = utils::json::find(reply, "errors"); errors != nullptr) {
    meta.errors = read_service_problems(errors, true);
  }
  if (const auto* warnings = utils::json::find(reply, "warnings"); warnings != nullptr) {
    meta.warnings = read_service_problems(warnings, false);
  }
  response.rows = read_rows(reply);
}

std::error_code
first_error_code(const query_response::problem& first)
{
  if (first.code == 1065 && first.message.find("Unrecognized parameter in request") != std::string::npos &&
      first.message.find("preserve_expiry") != std::string::npos) {
    // a service too old for the option
    return errc::make_error_code(errc::common::feature_not_available);
  }
  if (auto ec = core::management::error_code_for_query_error(first.code, first.message, first.reason.value_or(0)); ec) {
    return *ec;
  }
  if (auto ec = core::management::query_index_limit_error(first.code, first.message); ec) {
    return *ec;
  }
  return {};
}

bool
is_stale_prepared(std::uint64_t code)
{
  return code == 4040 || code == 4050 || code == 4070;
}
} // namespace

query_response
query_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  query_response response{};
  response.ctx = query_error_context::from_dispatch(std::move(ctx));
  response.ctx.statement = statement;
  response.ctx.parameters = encoded_body;
  response.served_by_node = fmt::format("{}:{}", response.ctx.hostname, response.ctx.port);
  if (response.ctx.ec) {
    response.ctx.ec = statement_failure(response.ctx.ec);
    return response;
  }
  const auto& text = encoded.body.data();
  if (text.empty()) {
    response.ctx.ec =
      error(encoded.status_code == 503 ? errc::common::service_not_available : errc::common::internal_server_failure);
    return response;
  }
  const query_cache::key key{ query_context, statement };
  try {
    read_reply(response, utils::json::parse_json_text(text));
    if (response.meta.status == "success") {
      if (response.prepared) {
        if (cache != nullptr) {
          cache->put(key, *response.prepared, std::nullopt);
        }
        return response;
      }
      if (!extract_encoded_plan) {
        return response;
      }
      extract_encoded_plan = false;
      if (response.rows.size() != 1) {
        response.ctx.ec = errc::make_error_code(errc::query::prepared_statement_failure);
        return response;
      }
      const auto row = utils::json::parse_json_text(response.rows.front());
      const auto* plan = row.is_object() ? utils::json::find(row, "encoded_plan") : nullptr;
      const auto* name = row.is_object() ? utils::json::find(row, "name") : nullptr;
      if (plan == nullptr || name == nullptr || !plan->is_string() || !name->is_string() || resent_for_plan) {
        response.ctx.ec = errc::make_error_code(errc::query::prepared_statement_failure);
        return response;
      }
      if (cache != nullptr) {
        cache->put(key, name->get<std::string>(), plan->get<std::string>());
      }
      resent_for_plan = true;
      throw priv::retry_http_request{};
    }
    if (response.meta.errors && !response.meta.errors->empty()) {
      const auto& first = response.meta.errors->front();
      response.ctx.first_error_code = first.code;
      response.ctx.first_error_message = first.message;
      if (is_stale_prepared(first.code)) {
        if (cache != nullptr) {
          cache->erase(key);
        }
        if (!resent_for_stale) {
          resent_for_stale = true;
          throw priv::retry_http_request{};
        }
        response.ctx.ec = errc::make_error_code(errc::query::prepared_statement_failure);
        return response;
      }
      response.ctx.ec = first_error_code(first);
    }
    if (!response.ctx.ec) {
      TW_LOG_AT(__FILE__,
                __LINE__,
                response_function,
                logger::level::trace,
                R"(Unexpected error returned by query engine: client_context_id="{}", body={})",
                response.ctx.client_context_id,
                text);
      response.ctx.ec = error(errc::common::internal_server_failure);
    }
  } catch (const std::exception& e) {
    // not JSON, or JSON of another shape: the reply cannot be read
    TW_LOG_AT(__FILE__,
              __LINE__,
              response_function,
              logger::level::debug,
              R"(unreadable query reply: client_context_id="{}", {})",
              response.ctx.client_context_id,
              e.what());
    response.ctx.ec = error(errc::common::parsing_failure);
  }
  return response;
}
} // namespace tarnwick::core::operations

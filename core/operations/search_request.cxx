#include "core/operations/search_request.hxx"

#include "core/cluster_options.hxx"
#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/operations/service_path_segment.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>

namespace tarnwick::core::operations {
namespace {
// Thrown inside encoding for a caller's text that is no JSON value; reported as invalid_argument.
struct invalid_json_text
{};

utils::json::value
parse_caller_json(const json_string& text)
{
  utils::json::value parsed{};
  try {
    parsed = utils::json::parse_json_string(text);
  } catch (const std::exception&) {
    throw invalid_json_text{};
  }
  if (utils::json::is_uninitialized(parsed)) {
    throw invalid_json_text{};
  }
  return parsed;
}

utils::json::value
parse_caller_json(const std::string& text)
{
  return parse_caller_json(json_string{ text });
}

std::string_view
knn_operator_name(search_knn_operator op)
{
  return op == search_knn_operator::op_and ? "and" : "or";
}

std::string_view
highlight_style_name(search_highlight_style style)
{
  return style == search_highlight_style::html ? "html" : "ansi";
}

// Of several tokens for one partition the largest sequence number wins.
utils::json::value
consistency_vectors(const std::vector<mutation_token>& tokens)
{
  auto vectors = utils::json::value::object();
  for (const auto& token : tokens) {
    const auto key = fmt::format("{}/{}", token.partition_id, token.partition_uuid);
    auto it = vectors.find(key);
    if (it == vectors.end() || it->get<std::uint64_t>() < token.sequence_number) {
      vectors[key] = token.sequence_number;
    }
  }
  return vectors;
}

std::optional<std::string>
search_path(const search_request& request)
{
  const auto index = escaped_path_segment(request.index_name);
  if (!index || request.index_name.empty()) {
    return std::nullopt;
  }
  if (request.bucket_name && request.scope_name) {
    const auto bucket = escaped_path_segment(*request.bucket_name);
    const auto scope = escaped_path_segment(*request.scope_name);
    if (!bucket || !scope || request.bucket_name->empty() || request.scope_name->empty()) {
      return std::nullopt;
    }
    return fmt::format("/api/bucket/{}/scope/{}/index/{}/query", *bucket, *scope, *index);
  }
  return fmt::format("/api/index/{}/query", *index);
}

utils::json::value
search_body(const search_request& request, std::chrono::milliseconds timeout)
{
  utils::json::value body{
    { "query", parse_caller_json(request.query) },
    { "ctl", { { "timeout", static_cast<std::int64_t>(timeout.count()) } } },
  };
  if (request.show_request) {
    body["showrequest"] = *request.show_request;
  }
  if (request.knn) {
    body["knn"] = parse_caller_json(*request.knn);
    if (request.knn_operator) {
      body["knn_operator"] = knn_operator_name(*request.knn_operator);
    }
  }
  if (request.explain) {
    body["explain"] = *request.explain;
  }
  if (request.size) {
    body["size"] = *request.size;
  }
  if (request.from) {
    body["from"] = *request.from;
  }
  if (request.score_none) {
    body["score"] = "none";
  }
  if (request.include_locations) {
    body["includeLocations"] = true;
  }
  if (request.highlight_style || !request.highlight_fields.empty()) {
    auto highlight = utils::json::value::object();
    if (request.highlight_style) {
      highlight["style"] = highlight_style_name(*request.highlight_style);
    }
    if (!request.highlight_fields.empty()) {
      highlight["fields"] = request.highlight_fields;
    }
    body["highlight"] = std::move(highlight);
  }
  if (!request.fields.empty()) {
    body["fields"] = request.fields;
  }
  if (!request.sort.empty()) {
    auto sort = utils::json::value::array();
    for (const auto& entry : request.sort) {
      sort.push_back(parse_caller_json(entry));
    }
    body["sort"] = std::move(sort);
  }
  if (!request.facets.empty()) {
    auto facets = utils::json::value::object();
    for (const auto& [name, definition] : request.facets) {
      facets[name] = parse_caller_json(definition);
    }
    body["facets"] = std::move(facets);
  }
  if (!request.mutation_tokens.empty()) {
    body["ctl"]["consistency"] = {
      { "level", "at_plus" },
      { "vectors", { { request.index_name, consistency_vectors(request.mutation_tokens) } } },
    };
  }
  if (!request.collections.empty()) {
    body["collections"] = request.collections;
  }
  for (const auto& [name, value] : request.raw) {
    body[name] = parse_caller_json(value);
  }
  return body;
}
} // namespace

std::error_code
search_request::encode_to(io::http_request& encoded, const http_command_context& context)
{
  const auto path = search_path(*this);
  if (!path) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  std::string text{};
  try {
    text = utils::json::json_to_text(search_body(*this, encoded.timeout));
  } catch (const invalid_json_text&) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  encoded.type = service_type::search;
  encoded.method = "POST";
  encoded.path = *path;
  encoded.headers["content-type"] = "application/json";
  encoded.body = text;
  encoded_body = std::move(text);
  if (context.options.log_statements || log_request.value_or(false)) {
    TW_LOG_INFO("SEARCH: {}", encoded_body);
  } else {
    TW_LOG_DEBUG("SEARCH: {}", encoded_body);
  }
  if (row_callback) {
    encoded.streaming = io::http_streaming_info{ "/hits/^", 4, std::move(row_callback) };
    row_callback = nullptr;
  }
  return {};
}

std::error_code
search_request::check_capabilities(const std::set<topology::cluster_capability>& capabilities) const
{
  if (scope_name && capabilities.count(topology::cluster_capability::scoped_search_index) == 0) {
    return errc::make_error_code(errc::common::feature_not_available);
  }
  if (knn && capabilities.count(topology::cluster_capability::vector_search) == 0) {
    return errc::make_error_code(errc::common::feature_not_available);
  }
  return {};
}
} // namespace tarnwick::core::operations

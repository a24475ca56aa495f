#pragma once

#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/mutation_token.hxx"
#include "core/operations/search_response.hxx"
#include "core/topology/capabilities.hxx"
#include "core/topology/service_type.hxx"
#include "core/utils/json_string.hxx"
#include "core/utils/movable_function.hxx"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core {
enum class search_highlight_style
{
  html = 0,
  ansi = 1,
};

// How a vector query's hits combine with the query's.
enum class search_knn_operator
{
  op_and = 0,
  op_or = 1,
};
} // namespace tarnwick::core

namespace tarnwick::core::operations {
// A search against one index, optionally scoped to a bucket and scope, optionally with a vector
// query.
struct search_request
{
  using response_type = search_response;
  using encoded_response_type = io::http_response;
  static constexpr std::string_view operation_name{ "search" };

  std::string index_name{};
  json_string query{};
  std::optional<std::string> bucket_name{};
  std::optional<std::string> scope_name{};
  std::optional<bool> show_request{};
  std::optional<json_string> knn{};
  std::optional<search_knn_operator> knn_operator{};
  std::optional<std::uint32_t> size{};
  std::optional<std::uint32_t> from{};
  std::optional<bool> explain{};
  bool score_none{ false };
  bool include_locations{ false };
  std::optional<search_highlight_style> highlight_style{};
  std::vector<std::string> highlight_fields{};
  std::vector<std::string> fields{};
  std::vector<std::string> collections{};
  std::vector<mutation_token> mutation_tokens{};
  // each a JSON text
  std::vector<std::string> sort{};
  // facet name to its definition as JSON text
  std::map<std::string, std::string> facets{};
  // extra body members, set last: they replace a member of the same name
  std::map<std::string, json_string> raw{};
  // when set, each hit goes here as it arrives and the response collects none
  utils::movable_function<utils::json::stream_control(std::string&&)> row_callback{};
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};
  std::optional<bool> log_request{};
  std::optional<bool> log_response{};
  // the body text sent, kept for the error context
  std::string encoded_body{};
  std::shared_ptr<tarnwick::tracing::request_span> parent_span{};

  service_type type{ service_type::search };

  // invalid_argument, nothing sent: a query, knn, sort, facet or raw text that is no JSON (or an
  // empty query), or an index, bucket or scope name that is "." or "..".
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context);
  [[nodiscard]] search_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
  // a search that times out may still have run
  [[nodiscard]] bool is_idempotent() const noexcept { return false; }

  // What the cluster must offer before the search is dispatched at all: feature_not_available
  // for a scoped search without scoped indexes, or a vector search without vector search.
  [[nodiscard]] std::error_code check_capabilities(const std::set<topology::cluster_capability>& capabilities) const;
};
} // namespace tarnwick::core::operations

#pragma once

#include "core/management/management_request.hxx"
#include "core/management/search_index.hxx"
#include "core/topology/capabilities.hxx"

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tarnwick::core::operations::management {
struct search_index_upsert_response
{
  http_error_context ctx{};
  std::string status{};
  // on success: the name and uuid the service reports (the name defaults to the definition's)
  std::string name{};
  std::string uuid{};
  std::string error{};
};

// Creates a search index or replaces its definition (the definition's uuid names the one replaced).
struct search_index_upsert_request
  : core::management::management_request<search_index_upsert_request, search_index_upsert_response>
{
  static constexpr std::string_view operation_name{ "manager_search_upsert_index" };
  static constexpr std::string_view method{ "PUT" };
  static constexpr service_type service{ service_type::search };
  // The capabilities are tested on the configuration the request is sent with: before the first
  // one the request waits for it.
  static constexpr bool gate_runs_at_send = true;

  core::management::search::index index{};
  std::optional<std::string> bucket_name{};
  std::optional<std::string> scope_name{};

  // feature_not_available for a vector index on a cluster without vector search; parsing_failure
  // when the parameters are no JSON text, invalid_argument when their mapping is not of the shape
  // the service reads.
  [[nodiscard]] std::error_code check_capabilities(const std::set<topology::cluster_capability>& capabilities) const;
  // The capability test, then the body: parsing_failure when a parameter text is no JSON.
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context);
  // Throws utils::json::parse_error when a parameter text is no JSON.
  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] search_index_upsert_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};

// Whether the parameters map a field of any type mapping as a vector ("fields" of "type" "vector"
// or "vector_base64", at any depth of "properties"). invalid_argument when a mapping the walk
// meets is not an object; throws utils::json::parse_error when the text is no JSON.
[[nodiscard]] std::pair<std::error_code, bool>
maps_a_vector_field(const std::string& params_json);
} // namespace tarnwick::core::operations::management

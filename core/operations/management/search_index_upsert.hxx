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
  static constexpr bool bypasses_caches = true;

  core::management::search::index index{};
  std::optional<std::string> bucket_name{};
  std::optional<std::string> scope_name{};

  // feature_not_available for a vector index on a cluster without vector search; parsing_failure
  // when the parameters are no JSON text, invalid_argument when their mapping is not of the shape
  // the service reads.
  [[nodiscard]] std::error_code check_capabilities(const std::set<topology::cluster_capability>& capabilities) const;
  // Throws utils::json::parse_error when a parameter text is no JSON.
  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] search_index_upsert_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

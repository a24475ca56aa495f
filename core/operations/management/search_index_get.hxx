#pragma once

#include "core/management/management_request.hxx"
#include "core/management/search_index.hxx"
#include "core/management/search_index_path.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct search_index_get_response
{
  http_error_context ctx{};
  std::string status{};
  // on success only
  core::management::search::index index{};
  std::string error{};
};

// Reads the definition of one search index.
struct search_index_get_request
  : core::management::management_request<search_index_get_request, search_index_get_response>
  , core::management::search_index_target
{
  static constexpr std::string_view operation_name{ "manager_search_get_index" };
  static constexpr std::string_view method{ "GET" };
  static constexpr service_type service{ service_type::search };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] search_index_get_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

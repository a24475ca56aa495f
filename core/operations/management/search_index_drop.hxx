#pragma once

#include "core/management/management_request.hxx"
#include "core/management/search_index_path.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct search_index_drop_response
{
  http_error_context ctx{};
  std::string status{};
  std::string error{};
};

// Deletes a search index.
struct search_index_drop_request
  : core::management::management_request<search_index_drop_request, search_index_drop_response>
  , core::management::search_index_target
{
  static constexpr std::string_view operation_name{ "manager_search_drop_index" };
  static constexpr std::string_view method{ "DELETE" };
  static constexpr service_type service{ service_type::search };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] search_index_drop_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

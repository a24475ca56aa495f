#pragma once

#include "core/management/design_document.hxx"
#include "core/management/management_request.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct view_index_upsert_response
{
  http_error_context ctx{};
};

// Creates or replaces a design document with its views.
struct view_index_upsert_request
  : core::management::management_request<view_index_upsert_request, view_index_upsert_response>
{
  static constexpr service_type service{ service_type::views };
  static constexpr std::string_view operation_name{ "manager_views_upsert_design_document" };
  static constexpr std::string_view method{ "PUT" };

  std::string bucket_name{};
  core::management::views::design_document document{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] view_index_upsert_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

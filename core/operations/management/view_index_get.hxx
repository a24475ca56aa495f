#pragma once

#include "core/management/design_document.hxx"
#include "core/operations/management/design_document_request.hxx"

namespace tarnwick::core::operations::management {
struct view_index_get_response
{
  http_error_context ctx{};
  // named as requested once the service answered 200, its views only when read whole
  core::management::views::design_document document{};
};

// Reads a design document's views.
struct view_index_get_request : design_document_request<view_index_get_request, view_index_get_response>
{
  static constexpr std::string_view operation_name{ "manager_views_get_design_document" };
  static constexpr std::string_view method{ "GET" };

  [[nodiscard]] view_index_get_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

#pragma once

#include "core/operations/management/design_document_request.hxx"

namespace tarnwick::core::operations::management {
struct view_index_drop_response
{
  http_error_context ctx{};
};

// Deletes a design document and its views.
struct view_index_drop_request : design_document_request<view_index_drop_request, view_index_drop_response>
{
  static constexpr std::string_view operation_name{ "manager_views_drop_design_document" };
  static constexpr std::string_view method{ "DELETE" };

  [[nodiscard]] view_index_drop_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

#pragma once

#include "core/management/design_document.hxx"
#include "core/management/management_request.hxx"
#include "core/view_query_options.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct view_index_get_all_response
{
  http_error_context ctx{};
  // those of the requested namespace, in the service's order; empty unless the listing was read
  // whole
  std::vector<core::management::views::design_document> design_documents{};
};

// Lists the design documents of a bucket in one namespace, from the management service's listing
// of the bucket (which holds both namespaces).
struct view_index_get_all_request
  : core::management::management_request<view_index_get_all_request, view_index_get_all_response>
{
  static constexpr std::string_view operation_name{ "manager_views_get_all_design_documents" };
  static constexpr std::string_view method{ "GET" };

  std::string bucket_name{};
  design_document_namespace ns{ design_document_namespace::development };

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { std::move(segment_path{ "/pools/default/buckets/" }.name(bucket_name).text("/ddocs")) };
  }
  [[nodiscard]] view_index_get_all_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

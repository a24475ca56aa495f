#pragma once

#include "core/operations/management/analytics_link_response.hxx"

#include <string>

namespace tarnwick::core::operations::management {
using analytics_link_drop_response = analytics_link_response<struct analytics_link_drop_tag>;

// Drops a link of any kind: named in the form, or in the path for a dataverse of several parts.
struct analytics_link_drop_request
  : analytics_link_request<analytics_link_drop_request, analytics_link_drop_response>
  , link_endpoint_headers
{
  static constexpr std::string_view operation_name{ "manager_analytics_drop_link" };
  static constexpr std::string_view method{ "DELETE" };

  std::string link_name{};
  std::string dataverse_name{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_link_drop_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

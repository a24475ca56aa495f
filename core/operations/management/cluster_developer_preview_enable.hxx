#pragma once

#include "core/management/management_request.hxx"

namespace tarnwick::core::operations::management {
struct cluster_developer_preview_enable_response
{
  http_error_context ctx{};
};

// Switches the cluster into developer-preview mode, for good.
struct cluster_developer_preview_enable_request
  : core::management::management_request<cluster_developer_preview_enable_request,
                                         cluster_developer_preview_enable_response>
{
  static constexpr std::string_view operation_name{ "enable_developer_preview" };
  static constexpr std::string_view method{ "POST" };

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { segment_path{ "/settings/developerPreview" }, std::string{ "enabled=true" } };
  }
  [[nodiscard]] cluster_developer_preview_enable_response make_response(http_error_context&& ctx,
                                                                        io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

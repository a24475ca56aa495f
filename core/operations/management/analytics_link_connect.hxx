#pragma once

#include "core/operations/management/analytics_link_response.hxx"

#include <string>
#include <string_view>

namespace tarnwick::core::operations::management {
using analytics_link_connect_response = analytics_link_response<struct analytics_link_connect_tag>;
using analytics_link_disconnect_response = analytics_link_response<struct analytics_link_disconnect_tag>;

// Starts the flow of data over a link, by statement.
struct analytics_link_connect_request
  : analytics_link_request<analytics_link_connect_request, analytics_link_connect_response>
{
  static constexpr std::string_view operation_name{ "manager_analytics_connect_link" };
  static constexpr std::string_view method{ "POST" };

  std::string dataverse_name{};
  std::string link_name{};
  bool force{ false };

  [[nodiscard]] std::error_code validate() const;
  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_link_connect_response make_response(http_error_context&& ctx,
                                                              io::http_response&& encoded) const;
};

// Stops the flow of data over a link, by statement.
struct analytics_link_disconnect_request
  : analytics_link_request<analytics_link_disconnect_request, analytics_link_disconnect_response>
{
  static constexpr std::string_view operation_name{ "manager_analytics_disconnect_link" };
  static constexpr std::string_view method{ "POST" };

  std::string dataverse_name{};
  std::string link_name{};

  [[nodiscard]] std::error_code validate() const;
  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_link_disconnect_response make_response(http_error_context&& ctx,
                                                                 io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

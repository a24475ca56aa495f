#pragma once

#include "core/management/analytics_problem.hxx"
#include "core/management/management_request.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct analytics_index_drop_response
{
  http_error_context ctx{};
  std::string status{};
  std::vector<core::management::analytics_problem> errors{};
};

// Drops an index of a dataset.
struct analytics_index_drop_request
  : core::management::management_request<analytics_index_drop_request, analytics_index_drop_response>
{
  static constexpr service_type service{ service_type::analytics };
  static constexpr std::string_view operation_name{ "manager_analytics_drop_index" };
  static constexpr std::string_view method{ "POST" };

  std::string dataverse_name{};
  std::string dataset_name{};
  std::string index_name{};
  bool ignore_if_does_not_exist{ false };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_index_drop_response make_response(http_error_context&& ctx,
                                                            io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

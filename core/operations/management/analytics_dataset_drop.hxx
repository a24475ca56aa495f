/*
 * Describes the removal of an analytics dataset, sent as a POST to the analytics service. parts()
 * turns the names and the flag into a statement, and make_response turns the HTTP reply into the
 * response record. The request hands its own type and its response type to the management_request
 * base.
 */
#pragma once

#include "core/management/analytics_problem.hxx"
#include "core/management/management_request.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct analytics_dataset_drop_response
{
  http_error_context ctx{};
  std::string status{};
  std::vector<core::management::analytics_problem> errors{};
};

// Drops a dataset of a dataverse.
struct analytics_dataset_drop_request
  : core::management::management_request<analytics_dataset_drop_request, analytics_dataset_drop_response>
{
  static constexpr service_type service{ service_type::analytics };
  static constexpr std::string_view operation_name{ "manager_analytics_drop_dataset" };
  static constexpr std::string_view method{ "POST" };

  std::string dataverse_name{};
  std::string dataset_name{};
  // Adds IF EXISTS to the statement, leaving the missing-dataset case to the service.
  bool ignore_if_does_not_exist{ false };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_dataset_drop_response make_response(http_error_context&& ctx,
                                                              io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

/*
 * Describes the creation of an analytics dataverse, sent as a POST to the analytics service. The
 * name and the flag are all that parts() needs to write the statement, and make_response decodes
 * the HTTP reply into context, status and problems.
 */
#pragma once

#include "core/management/analytics_problem.hxx"
#include "core/management/management_request.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct analytics_dataverse_create_response
{
  http_error_context ctx{};
  std::string status{};
  std::vector<core::management::analytics_problem> errors{};
};

// Creates a dataverse; a name with '/' names a multi-part dataverse.
struct analytics_dataverse_create_request
  : core::management::management_request<analytics_dataverse_create_request, analytics_dataverse_create_response>
{
  static constexpr service_type service{ service_type::analytics };
  static constexpr std::string_view operation_name{ "manager_analytics_create_dataverse" };
  static constexpr std::string_view method{ "POST" };

  std::string dataverse_name{};
  // When false, an existing dataverse is answered with the dataverse_exists error if the service
  // reports code 24039.
  bool ignore_if_exists{ false };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_dataverse_create_response make_response(http_error_context&& ctx,
                                                                  io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

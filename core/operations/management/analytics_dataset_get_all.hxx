/*
 * Describes the listing of analytics datasets. The request has no fields of its own, because the
 * statement is fixed and the filter is part of it. make_response fills the datasets from the
 * reply's rows, next to the context, status and problems that the other analytics statements also
 * report.
 */
#pragma once

#include "core/management/analytics_dataset.hxx"
#include "core/management/analytics_problem.hxx"
#include "core/management/management_request.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct analytics_dataset_get_all_response
{
  http_error_context ctx{};
  std::string status{};
  // in the order of the reply
  std::vector<core::management::analytics::dataset> datasets{};
  // Problems reported by the service; an empty datasets list alone does not tell a failure from a
  // cluster without datasets.
  std::vector<core::management::analytics_problem> errors{};
};

// Lists the datasets of the cluster outside the Metadata dataverse; the service selects them.
struct analytics_dataset_get_all_request
  : core::management::management_request<analytics_dataset_get_all_request, analytics_dataset_get_all_response>
{
  static constexpr service_type service{ service_type::analytics };
  static constexpr std::string_view operation_name{ "manager_analytics_get_all_datasets" };
  static constexpr std::string_view method{ "POST" };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_dataset_get_all_response make_response(http_error_context&& ctx,
                                                                 io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

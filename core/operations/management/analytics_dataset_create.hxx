#pragma once

#include "core/management/analytics_problem.hxx"
#include "core/management/management_request.hxx"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct analytics_dataset_create_response
{
  http_error_context ctx{};
  std::string status{};
  std::vector<core::management::analytics_problem> errors{};
};

// Creates a dataset over the documents of a bucket, optionally only those the condition selects.
// The condition is a condition of the analytics language and goes into the statement as the
// caller wrote it: it is statement text by design, for a caller who writes statements.
struct analytics_dataset_create_request
  : core::management::management_request<analytics_dataset_create_request, analytics_dataset_create_response>
{
  static constexpr service_type service{ service_type::analytics };
  static constexpr std::string_view operation_name{ "manager_analytics_create_dataset" };
  static constexpr std::string_view method{ "POST" };

  std::string dataverse_name{};
  std::string dataset_name{};
  std::string bucket_name{};
  std::optional<std::string> condition{};
  bool ignore_if_exists{ false };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_dataset_create_response make_response(http_error_context&& ctx,
                                                                io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

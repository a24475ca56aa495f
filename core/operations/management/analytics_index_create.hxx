#pragma once

#include "core/management/analytics_problem.hxx"
#include "core/management/management_request.hxx"

#include <map>
#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct analytics_index_create_response
{
  http_error_context ctx{};
  std::string status{};
  std::vector<core::management::analytics_problem> errors{};
};

// Creates an index of a dataset over typed fields. A field is a name or a path of names joined by
// '.'; its type is one of the analytics index types (core/management/analytics_index.hxx). A
// field that would not stay one entry of the statement's field list is refused with
// invalid_argument before anything is sent.
struct analytics_index_create_request
  : core::management::management_request<analytics_index_create_request, analytics_index_create_response>
{
  static constexpr service_type service{ service_type::analytics };
  static constexpr std::string_view operation_name{ "manager_analytics_create_index" };
  static constexpr std::string_view method{ "POST" };

  std::string dataverse_name{};
  std::string dataset_name{};
  std::string index_name{};
  // field (or field path) -> type
  std::map<std::string, std::string> fields{};
  bool ignore_if_exists{ false };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] analytics_index_create_response make_response(http_error_context&& ctx,
                                                              io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

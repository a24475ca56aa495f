#pragma once

#include "core/management/eventing_status.hxx"
#include "core/management/management_request.hxx"
#include "core/operations/management/eventing_function_request.hxx"

#include <optional>
#include <string>

namespace tarnwick::core::operations::management {
struct eventing_get_status_response
{
  http_error_context ctx{};
  // the functions of the requested scope; empty unless the report was read whole
  core::management::eventing::status status{};
  std::optional<core::management::eventing_problem> error{};
};

// Reads the eventing service's report: its nodes and the state of the functions of one scope
// (`bucket` and `scope` together) or, without them, of the whole cluster.
struct eventing_get_status_request
  : core::management::management_request<eventing_get_status_request, eventing_get_status_response>
{
  static constexpr service_type service{ service_type::eventing };
  static constexpr std::string_view operation_name{ "manager_eventing_functions_status" };
  static constexpr std::string_view method{ "GET" };

  std::optional<std::string> bucket{};
  std::optional<std::string> scope{};

  [[nodiscard]] core::management::request_parts parts() const { return { segment_path{ "/api/v1/status" } }; }
  [[nodiscard]] eventing_get_status_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

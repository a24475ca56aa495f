#pragma once

#include "core/management/eventing_function.hxx"
#include "core/management/management_request.hxx"
#include "core/operations/management/eventing_function_request.hxx"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct eventing_get_all_functions_response
{
  http_error_context ctx{};
  // in the service's order, those of the requested scope; empty unless every function was read
  std::vector<core::management::eventing::function> functions{};
  std::optional<core::management::eventing_problem> error{};
};

// Lists the functions of one scope (`bucket` and `scope` together) or, without them, those of the
// whole cluster. The service lists them all; the scope is chosen here.
struct eventing_get_all_functions_request
  : core::management::management_request<eventing_get_all_functions_request, eventing_get_all_functions_response>
{
  static constexpr service_type service{ service_type::eventing };
  // the service names no operation of its own for the listing
  static constexpr std::string_view operation_name{ "manager_eventing_drop_function" };
  static constexpr std::string_view method{ "GET" };

  std::optional<std::string> bucket{};
  std::optional<std::string> scope{};

  [[nodiscard]] core::management::request_parts parts() const { return { segment_path{ "/api/v1/functions" } }; }
  [[nodiscard]] eventing_get_all_functions_response make_response(http_error_context&& ctx,
                                                                  io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

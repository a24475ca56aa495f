#pragma once

#include "core/management/eventing_function.hxx"
#include "core/operations/management/eventing_function_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_get_function_response
{
  http_error_context ctx{};
  // the defaults unless the function was read whole
  core::management::eventing::function function{};
  std::optional<core::management::eventing_problem> error{};
};

// Reads the definition of one function (its curl passwords come back empty).
struct eventing_get_function_request
  : eventing_function_request<eventing_get_function_request, eventing_get_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_get_function" };
  static constexpr std::string_view method{ "GET" };

  [[nodiscard]] core::management::request_parts parts() const { return { function_path() }; }
  [[nodiscard]] eventing_get_function_response make_response(http_error_context&& ctx,
                                                             io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

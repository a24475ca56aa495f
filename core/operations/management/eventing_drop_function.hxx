#pragma once

#include "core/operations/management/eventing_function_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_drop_function_response : eventing_action_response
{};

// Deletes an undeployed function.
struct eventing_drop_function_request
  : eventing_function_request<eventing_drop_function_request, eventing_drop_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_drop_function" };
  static constexpr std::string_view method{ "DELETE" };

  [[nodiscard]] core::management::request_parts parts() const { return { function_path() }; }
  [[nodiscard]] eventing_drop_function_response make_response(http_error_context&& ctx,
                                                              io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

#pragma once

#include "core/operations/management/eventing_function_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_undeploy_function_response : eventing_action_response
{};

// Undeploys a function: it stops and forgets how far it had come.
struct eventing_undeploy_function_request
  : eventing_function_request<eventing_undeploy_function_request, eventing_undeploy_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_undeploy_function" };
  static constexpr std::string_view method{ "POST" };

  [[nodiscard]] core::management::request_parts parts() const { return { function_path("/undeploy") }; }
  [[nodiscard]] eventing_undeploy_function_response make_response(http_error_context&& ctx,
                                                                  io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

#pragma once

#include "core/operations/management/eventing_function_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_deploy_function_response : eventing_action_response
{};

// Deploys a function: its code starts to follow the changes of its source keyspace.
struct eventing_deploy_function_request
  : eventing_function_request<eventing_deploy_function_request, eventing_deploy_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_deploy_function" };
  static constexpr std::string_view method{ "POST" };

  [[nodiscard]] core::management::request_parts parts() const { return { function_path("/deploy") }; }
  [[nodiscard]] eventing_deploy_function_response make_response(http_error_context&& ctx,
                                                                io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

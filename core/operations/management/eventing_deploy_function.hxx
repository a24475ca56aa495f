#pragma once

#include "core/operations/management/eventing_action_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_deploy_function_response : eventing_action_response
{};

// Deploys a function: its code starts to follow the changes of its source keyspace.
struct eventing_deploy_function_request
  : eventing_action_request<eventing_deploy_function_request, eventing_deploy_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_deploy_function" };
  static constexpr std::string_view method{ "POST" };
  static constexpr std::string_view path_suffix{ "/deploy" };
};
} // namespace tarnwick::core::operations::management

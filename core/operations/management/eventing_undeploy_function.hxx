#pragma once

#include "core/operations/management/eventing_action_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_undeploy_function_response : eventing_action_response
{};

// Undeploys a function: it stops and forgets how far it had come.
struct eventing_undeploy_function_request
  : eventing_action_request<eventing_undeploy_function_request, eventing_undeploy_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_undeploy_function" };
  static constexpr std::string_view method{ "POST" };
  static constexpr std::string_view path_suffix{ "/undeploy" };
};
} // namespace tarnwick::core::operations::management

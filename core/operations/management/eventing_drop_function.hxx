/*
 * Supplies only the constants of the delete action. The path and the decoding come from
 * eventing_action_request, which reads path_suffix through its Derived parameter, so that constant
 * must keep its name.
 */
#pragma once

#include "core/operations/management/eventing_action_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_drop_function_response : eventing_action_response
{};

// Deletes an undeployed function.
struct eventing_drop_function_request
  : eventing_action_request<eventing_drop_function_request, eventing_drop_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_drop_function" };
  static constexpr std::string_view method{ "DELETE" };
  static constexpr std::string_view path_suffix{ "" };
};
} // namespace tarnwick::core::operations::management

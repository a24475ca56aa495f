#pragma once

#include "core/operations/management/eventing_action_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_pause_function_response : eventing_action_response
{};

// Pauses a deployed function, keeping how far it has come.
struct eventing_pause_function_request
  : eventing_action_request<eventing_pause_function_request, eventing_pause_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_pause_function" };
  static constexpr std::string_view method{ "POST" };
  static constexpr std::string_view path_suffix{ "/pause" };
};
} // namespace tarnwick::core::operations::management

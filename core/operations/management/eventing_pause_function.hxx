#pragma once

#include "core/operations/management/eventing_function_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_pause_function_response : eventing_action_response
{};

// Pauses a deployed function, keeping how far it has come.
struct eventing_pause_function_request
  : eventing_function_request<eventing_pause_function_request, eventing_pause_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_pause_function" };
  static constexpr std::string_view method{ "POST" };

  [[nodiscard]] core::management::request_parts parts() const { return { function_path("/pause") }; }
  [[nodiscard]] eventing_pause_function_response make_response(http_error_context&& ctx,
                                                               io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

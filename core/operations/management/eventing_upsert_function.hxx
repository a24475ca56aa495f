#pragma once

#include "core/management/eventing_function.hxx"
#include "core/operations/management/eventing_action_request.hxx"

#include <optional>
#include <string>

namespace tarnwick::core::operations::management {
struct eventing_upsert_function_response : eventing_action_response
{};

// Stores a function's definition under its name, in the scope of `bucket` and `scope` when both
// are given. The body holds the curl bindings' credentials: the logs show it as "[hidden]".
struct eventing_upsert_function_request
  : core::management::management_request<eventing_upsert_function_request, eventing_upsert_function_response>
  , eventing_action_reply<eventing_upsert_function_response>
{
  static constexpr service_type service{ service_type::eventing };
  static constexpr std::string_view operation_name{ "manager_eventing_upsert_function" };
  static constexpr std::string_view method{ "POST" };
  static constexpr bool body_is_secret = true;

  core::management::eventing::function function{};
  std::optional<std::string> bucket{};
  std::optional<std::string> scope{};

  [[nodiscard]] core::management::request_parts parts() const;
};
} // namespace tarnwick::core::operations::management

#pragma once

// The actions on one eventing function (deploy, undeploy, pause, resume, drop): a method and a
// suffix of the function's path, no body, and a reply that carries only the outcome. The upsert
// shares that reply.

#include "core/management/eventing_reply.hxx"
#include "core/operations/management/eventing_function_request.hxx"

#include <utility>

namespace tarnwick::core::operations::management {
// The response of an action on a function: the outcome, and the service's account of a refusal.
struct eventing_action_response
{
  http_error_context ctx{};
  std::optional<core::management::eventing_problem> error{};
};

template<typename Response>
struct eventing_action_reply
{
  [[nodiscard]] Response make_response(http_error_context&& ctx, io::http_response&& encoded) const
  {
    return core::management::decode_eventing_action<Response>(std::move(ctx), encoded);
  }
};

// `Derived` names its `operation_name`, `method` and `path_suffix` ("" for the function itself).
template<typename Derived, typename Response>
struct eventing_action_request
  : eventing_function_request<Derived, Response>
  , eventing_action_reply<Response>
{
  [[nodiscard]] core::management::request_parts parts() const { return { this->function_path(Derived::path_suffix) }; }
};
} // namespace tarnwick::core::operations::management

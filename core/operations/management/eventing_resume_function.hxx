/*
 * Names the resume action by its method and suffix, from which the base templates build the
 * request: a function "f" without bucket and scope is sent as a POST to
 * "/api/v1/functions/f/resume".
 */
#pragma once

#include "core/operations/management/eventing_action_request.hxx"

namespace tarnwick::core::operations::management {
struct eventing_resume_function_response : eventing_action_response
{};

// Resumes a paused function where it stopped.
struct eventing_resume_function_request
  : eventing_action_request<eventing_resume_function_request, eventing_resume_function_response>
{
  static constexpr std::string_view operation_name{ "manager_eventing_resume_function" };
  static constexpr std::string_view method{ "POST" };
  static constexpr std::string_view path_suffix{ "/resume" };
};
} // namespace tarnwick::core::operations::management

#pragma once

// What every analytics link request shares: the analytics service's row, and the response shape
// of the link interface (the context, the reply's "status" and the problems it reported).

#include "core/management/analytics_link_reply.hxx"
#include "core/management/management_request.hxx"

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::operations::management {
using core::management::analytics::analytics_problem;

template<typename Derived, typename Response>
struct analytics_link_request : core::management::management_request<Derived, Response>
{
  static constexpr service_type service{ service_type::analytics };

  // The link interface may have acted on a request whose answer came too late, whatever its
  // method: an overall deadline reports ambiguous_timeout.
  [[nodiscard]] bool is_idempotent() const noexcept { return false; }
};

// The headers of every request to the link endpoint (create, replace, drop, listing): a form's
// content type, with a form or without one, and an answer asked for in JSON.
struct link_endpoint_headers
{
  static constexpr std::string_view content_type{ core::management::form_content_type };
  static constexpr std::string_view accept{ core::management::json_content_type };
};

// One response type per request, all of this shape; Tag keeps them apart.
template<typename Tag>
struct analytics_link_response
{
  http_error_context ctx{};
  std::string status{};
  std::vector<analytics_problem> errors{};
};
} // namespace tarnwick::core::operations::management

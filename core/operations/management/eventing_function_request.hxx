#pragma once

// What the requests on one eventing function share: the eventing service, the function's name in
// the path and, when both are given, the bucket and scope the function belongs to in the query.

#include "core/management/eventing_error.hxx"
#include "core/management/management_request.hxx"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core::operations::management {
// "/api/v1/functions/<name><suffix>", with "?bucket=<bucket>&scope=<scope>" only when both are
// given.
[[nodiscard]] segment_path
eventing_function_path(std::string_view name,
                       std::string_view suffix,
                       const std::optional<std::string>& bucket,
                       const std::optional<std::string>& scope);

template<typename Derived, typename Response>
struct eventing_function_request : core::management::management_request<Derived, Response>
{
  static constexpr service_type service{ service_type::eventing };

  std::string name{};
  // they count only together
  std::optional<std::string> bucket{};
  std::optional<std::string> scope{};

  [[nodiscard]] segment_path function_path(std::string_view suffix = {}) const
  {
    return eventing_function_path(name, suffix, bucket, scope);
  }
};
} // namespace tarnwick::core::operations::management

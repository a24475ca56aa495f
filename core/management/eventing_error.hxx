#pragma once

// The error bodies of the eventing service: an object naming the error ("name") with its
// numeric "code" and a "description". The name decides the core's error code; the body's three
// members travel with the response as the service's own account of the problem.

#include "core/utils/json.hxx"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwick::core::management {
struct eventing_problem
{
  std::uint64_t code{ 0 };
  std::string name{};
  std::string description{};
};

// The code of an error name, compared whole and case-sensitively; internal_server_failure for a
// name the core does not know. `info` is the text of the body's "runtime_info.info", which tells
// a pause of a paused function from one of an undeployed function.
[[nodiscard]] std::error_code
eventing_error_code(std::string_view name, std::string_view info) noexcept;

// No error (an empty code) for a body that is not an object or has no text "name". A body that
// names an error but lacks its "code" (a non-negative integer) or its "description" (a text)
// throws reply_shape_error.
[[nodiscard]] std::pair<std::error_code, eventing_problem>
eventing_error_from_body(const utils::json::value& body);
} // namespace tarnwick::core::management

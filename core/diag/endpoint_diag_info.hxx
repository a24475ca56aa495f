#pragma once

#include "core/io/endpoint_state.hxx"
#include "core/topology/service_type.hxx"

#include <chrono>
#include <optional>
#include <string>

namespace tarnwick::core::diag {
// The diagnostics record of one endpoint.
struct endpoint_diag_info
{
  service_type type{};
  std::string id{};
  std::optional<std::chrono::microseconds> last_activity{};
  std::string remote{};
  std::string local{};
  io::endpoint_state state{ io::endpoint_state::disconnected };
  std::optional<std::string> bucket{};
  std::optional<std::string> details{};
};
} // namespace tarnwick::core::diag

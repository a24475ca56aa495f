#pragma once

#include "core/io/connection_state.hxx"
#include "core/topology/service_type.hxx"

#include <chrono>
#include <optional>
#include <string>

namespace tarnwick::core::io {
// The diagnostics record of one session.
struct session_diag_info
{
  service_type type{ service_type::kv };
  std::string id{};
  // time since the session last did something, absent when it never did
  std::optional<std::chrono::microseconds> last_activity{};
  std::string remote{};
  std::string local{};
  connection_state state{ connection_state::disconnected };
  // filled by key-value sessions only
  std::optional<std::string> bucket{};
  std::optional<std::string> details{};
};
} // namespace tarnwick::core::io

#pragma once

#include "core/diag/ping_state.hxx"
#include "core/topology/service_type.hxx"

#include <chrono>
#include <optional>
#include <string>

namespace tarnwick::core::diag {
// The result of pinging one endpoint.
struct endpoint_ping_info
{
  service_type type{};
  std::string id{};
  std::chrono::microseconds latency{};
  std::string remote{};
  std::string local{};
  ping_state state{ ping_state::ok };
  std::optional<std::string> bucket{};
  std::optional<std::string> error{};
};
} // namespace tarnwick::core::diag

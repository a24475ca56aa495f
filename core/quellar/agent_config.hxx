#pragma once

// What a Quellar agent is built from, with the text forms its construction log line shows.

#include "core/cluster.hxx"

#include <chrono>
#include <string>

namespace tarnwick::core::quellar {
struct core_sdk_shim
{
  core::cluster cluster;
};

struct timeout_config
{
  std::chrono::milliseconds connect_timeout{ 2'000 };
  std::chrono::milliseconds dispatch_timeout{ 30'000 };
  // used by queries that do not name their own
  std::chrono::milliseconds query_timeout{ 75'000 };
  // used by management requests that do not name their own
  std::chrono::milliseconds management_timeout{ 75'000 };
};

struct quellar_agent_config
{
  core_sdk_shim shim;
  timeout_config timeouts{};
  // carried for the log line only
  std::string user_agent{};
};

// "#<timeout_config:0x... connect_timeout=2000ms, dispatch_timeout=..., ...>"
[[nodiscard]] std::string
to_string(const timeout_config& config);

// "#<core_sdk_shim:0x... cluster=#<cluster:...>>"
[[nodiscard]] std::string
to_string(const core_sdk_shim& shim);

// "#<quellar_agent_config:0x... shim=..., user_agent=\"...\", timeouts=...>"
[[nodiscard]] std::string
to_string(const quellar_agent_config& config);
} // namespace tarnwick::core::quellar

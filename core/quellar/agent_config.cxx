#include "core/quellar/agent_config.hxx"

#include <fmt/core.h>

namespace tarnwick::core::quellar {
std::string
to_string(const timeout_config& config)
{
  return fmt::format(
    "#<timeout_config:{} connect_timeout={}ms, dispatch_timeout={}ms, query_timeout={}ms, management_timeout={}ms>",
    fmt::ptr(&config),
    config.connect_timeout.count(),
    config.dispatch_timeout.count(),
    config.query_timeout.count(),
    config.management_timeout.count());
}

std::string
to_string(const core_sdk_shim& shim)
{
  return fmt::format("#<core_sdk_shim:{} cluster={}>", fmt::ptr(&shim), shim.cluster.to_string());
}

std::string
to_string(const quellar_agent_config& config)
{
  return fmt::format("#<quellar_agent_config:{} shim={}, user_agent=\"{}\", timeouts={}>",
                     fmt::ptr(&config),
                     to_string(config.shim),
                     config.user_agent,
                     to_string(config.timeouts));
}
} // namespace tarnwick::core::quellar

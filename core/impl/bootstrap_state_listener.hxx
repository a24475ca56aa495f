#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core {
class config_listener;
} // namespace tarnwick::core

namespace tarnwick::core::impl {
// Told by key-value sessions of every failed bootstrap step (with the "host:port" it concerned)
// and of the node addresses of a successful bootstrap.
class bootstrap_state_listener
{
public:
  virtual ~bootstrap_state_listener() = default;
  virtual void report_bootstrap_error(const std::string& endpoint, std::error_code ec) = 0;
  virtual void report_bootstrap_success(const std::vector<std::string>& endpoints) = 0;
  virtual void register_config_listener(std::shared_ptr<config_listener> listener) = 0;
  virtual void unregister_config_listener(std::shared_ptr<config_listener> listener) = 0;

protected:
  bootstrap_state_listener() = default;
  bootstrap_state_listener(const bootstrap_state_listener&) = default;
  bootstrap_state_listener& operator=(const bootstrap_state_listener&) = default;
};
} // namespace tarnwick::core::impl

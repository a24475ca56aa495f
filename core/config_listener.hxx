#pragma once

#include "core/topology/configuration.hxx"

namespace tarnwick::core {
// Receives every configuration the configuration tracker accepts, on the I/O thread.
class config_listener
{
public:
  virtual ~config_listener() = default;
  virtual void update_config(topology::configuration config) = 0;

protected:
  config_listener() = default;
  config_listener(const config_listener&) = default;
  config_listener& operator=(const config_listener&) = default;
};
} // namespace tarnwick::core

#pragma once

namespace tarnwick::core {
struct cluster_options;

// A named preset that overwrites a group of cluster options at once.
class config_profile
{
public:
  config_profile() = default;
  config_profile(const config_profile&) = default;
  config_profile(config_profile&&) = default;
  config_profile& operator=(const config_profile&) = default;
  config_profile& operator=(config_profile&&) = default;
  virtual ~config_profile() = default;

  virtual void apply(cluster_options& options) = 0;
};
} // namespace tarnwick::core

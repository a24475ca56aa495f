#pragma once

#include "core/config_profile.hxx"

namespace tarnwick::core {
// "wan_development": long timeouts for clusters reached over slow, distant links.
class development_profile : public config_profile
{
public:
  void apply(cluster_options& options) override;
};
} // namespace tarnwick::core

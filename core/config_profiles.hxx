#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick::core {
class config_profile;
struct cluster_options;

// The registry of configuration profiles by name (exact byte comparison).
class config_profiles
{
public:
  // Starts with "wan_development".
  config_profiles();

  // Applies the named profile to the options, under the registry's lock;
  // std::invalid_argument "unknown profile '<name>'" when there is none (options untouched).
  void apply(std::string_view profile_name, cluster_options& options);

private:
  std::map<std::string, std::shared_ptr<config_profile>, std::less<>> profiles_{};
  std::mutex mutex_{};
};

// The process-wide registry, built on first use.
config_profiles&
known_profiles();
} // namespace tarnwick::core

/*
 * Keeps profiles by name behind one mutex; lookup and application happen under the same lock.
 */
#include "core/config_profiles.hxx"

#include "core/config_profile.hxx"
#include "core/development_profile.hxx"

#include <fmt/core.h>

#include <stdexcept>

namespace tarnwick::core {
config_profiles::config_profiles()
{
  std::scoped_lock lock(mutex_);
  profiles_.try_emplace("wan_development", std::make_shared<development_profile>());
}

void
config_profiles::apply(std::string_view profile_name, cluster_options& options)
{
  std::scoped_lock lock(mutex_);
  auto it = profiles_.find(profile_name);
  if (it == profiles_.end()) {
    throw std::invalid_argument(fmt::format("unknown profile '{}'", profile_name));
  }
  // The lock is still held and is not recursive, so a profile must not call back into this
  // registry.
  it->second->apply(options);
}

config_profiles&
known_profiles()
{
  static config_profiles profiles{};
  return profiles;
}
} // namespace tarnwick::core

/*
 * Hands each lookup on: timeouts to the HTTP service table, profiles to the process-wide registry,
 * and the default retry strategy to the best-effort factory.
 */
#include "core/cluster_options.hxx"

#include "core/backoff_calculator.hxx"
#include "core/best_effort_retry_strategy.hxx"
#include "core/config_profiles.hxx"
#include "core/io/http_service_table.hxx"

#include <stdexcept>

namespace tarnwick::core {
std::chrono::milliseconds
cluster_options::default_timeout_for(service_type type) const
{
  // The table names a member of this struct, so the result is this object's current setting,
  // including changes made by a profile.
  const auto option = io::http_service(type).default_timeout;
  if (option == nullptr) {
    throw std::runtime_error("unexpected service type");
  }
  return this->*option;
}

void
cluster_options::apply_profile(const std::string& profile_name)
{
  known_profiles().apply(profile_name, *this);
}

std::shared_ptr<::tarnwick::retry_strategy>
cluster_options::make_default_retry_strategy()
{
  return make_best_effort_retry_strategy(controlled_backoff);
}
} // namespace tarnwick::core

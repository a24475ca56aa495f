#include "core/cluster_options.hxx"

#include "core/backoff_calculator.hxx"
#include "core/best_effort_retry_strategy.hxx"
#include "core/config_profiles.hxx"

#include <stdexcept>

namespace tarnwick::core {
std::chrono::milliseconds
cluster_options::default_timeout_for(service_type type) const
{
  switch (type) {
    case service_type::kv:
      return key_value_timeout;
    case service_type::query:
      return query_timeout;
    case service_type::analytics:
      return analytics_timeout;
    case service_type::search:
      return search_timeout;
    case service_type::views:
      return view_timeout;
    case service_type::mgmt:
    case service_type::eventing:
      return management_timeout;
  }
  throw std::runtime_error("unexpected service type");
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

#include "core/development_profile.hxx"

#include "core/cluster_options.hxx"

namespace tarnwick::core {
void
development_profile::apply(cluster_options& options)
{
  using std::chrono::milliseconds;
  options.bootstrap_timeout = milliseconds{ 120'000 };
  options.resolve_timeout = milliseconds{ 20'000 };
  options.connect_timeout = milliseconds{ 20'000 };
  options.key_value_timeout = milliseconds{ 20'000 };
  options.key_value_durable_timeout = milliseconds{ 20'000 };
  options.view_timeout = milliseconds{ 120'000 };
  options.query_timeout = milliseconds{ 120'000 };
  options.analytics_timeout = milliseconds{ 120'000 };
  options.search_timeout = milliseconds{ 120'000 };
  options.management_timeout = milliseconds{ 120'000 };
  options.dns_config =
    io::dns::dns_config{ options.dns_config.nameserver(), options.dns_config.port(), milliseconds{ 20'000 } };
}
} // namespace tarnwick::core

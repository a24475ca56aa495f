/*
 * Checks what applying a profile by name does to a cluster_options record. The tests start from a
 * record with known DNS settings, apply a name through apply_profile or through the registry, and
 * compare fields or the JSON form. A refused name must leave the record as it was.
 */
#include "core/cluster_options.hxx"
#include "core/cluster_options_json.hxx"
#include "core/config_profiles.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {
using tarnwick::core::cluster_options;
using namespace std::chrono_literals;

// The fixed nameserver keeps results independent of the machine. The 700 ms differ from the
// default of 500 ms, so a profile that changes the timeout or resets the address shows.
cluster_options
starting_options()
{
  cluster_options o{};
  o.dns_config = tarnwick::core::io::dns::dns_config{ "127.0.0.2", 5300, 700ms };
  return o;
}

TEST(ConfigProfiles, WanDevelopmentLengthensTimeouts)
{
  auto o = starting_options();
  o.apply_profile("wan_development");
  struct row
  {
    const char* field;
    std::chrono::milliseconds actual;
    std::chrono::milliseconds expected;
  };
  // The durations are copied when the table is built, so it has to come after apply_profile.
  const row table[] = {
    { "bootstrap_timeout", o.bootstrap_timeout, 120000ms },
    { "resolve_timeout", o.resolve_timeout, 20000ms },
    { "connect_timeout", o.connect_timeout, 20000ms },
    { "key_value_timeout", o.key_value_timeout, 20000ms },
    { "key_value_durable_timeout", o.key_value_durable_timeout, 20000ms },
    { "view_timeout", o.view_timeout, 120000ms },
    { "query_timeout", o.query_timeout, 120000ms },
    { "analytics_timeout", o.analytics_timeout, 120000ms },
    { "search_timeout", o.search_timeout, 120000ms },
    { "management_timeout", o.management_timeout, 120000ms },
    { "dispatch_timeout (unchanged)", o.dispatch_timeout, 30000ms },
    { "config_poll_interval (unchanged)", o.config_poll_interval, 2500ms },
    { "dns timeout", o.dns_config.timeout(), 20000ms },
  };
  for (const auto& r : table) {
    EXPECT_EQ(r.actual, r.expected) << r.field;
  }
  EXPECT_EQ(o.dns_config.nameserver(), "127.0.0.2");
  EXPECT_EQ(o.dns_config.port(), 5300);

  // A profile sets values and does not scale them, so a second time changes nothing. The key-value
  // timeout is compared separately because the JSON form leaves it out.
  auto twice = starting_options();
  twice.apply_profile("wan_development");
  twice.apply_profile("wan_development");
  EXPECT_EQ(tarnwick::core::to_json(twice), tarnwick::core::to_json(o));
  EXPECT_EQ(twice.key_value_timeout, o.key_value_timeout);
}

TEST(ConfigProfiles, UnknownNamesAreRefusedWithoutChange)
{
  // Names must match exactly: other case, an empty name, a trailing space and a mere beginning are
  // all refused.
  for (const std::string name : { "WAN_DEVELOPMENT", "Wan_development", "", "wan_development ", "wan" }) {
    auto o = starting_options();
    const auto before = tarnwick::core::to_json(o);
    try {
      o.apply_profile(name);
      ADD_FAILURE() << "no exception for '" << name << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string{ e.what() }, "unknown profile '" + name + "'");
    }
    EXPECT_EQ(tarnwick::core::to_json(o), before);
    EXPECT_EQ(o.key_value_timeout, 2500ms);
  }
}

TEST(ConfigProfiles, RegistryIsOnePerProcess)
{
  // Equal addresses mean that both calls return the same object, not a copy.
  EXPECT_EQ(&tarnwick::core::known_profiles(), &tarnwick::core::known_profiles());
  auto o = starting_options();
  tarnwick::core::known_profiles().apply("wan_development", o);
  EXPECT_EQ(o.bootstrap_timeout, 120000ms);
}
} // namespace

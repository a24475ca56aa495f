/*
 * Pins down the defaults of cluster_options, its JSON form, what copies share and which timeout a
 * service gets. The JSON tests fill in a record, pass it through to_json, then compare single
 * values or search the text for things that must not be there. The JSON form covers only part of
 * the record, so the other defaults are checked field by field. Changing a default therefore means
 * changing either the golden text or that list.
 */
#include "core/cluster_options.hxx"
#include "core/cluster_options_json.hxx"
#include "core/retry_strategy.hxx"
#include "core/tracing/noop_tracer.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using tarnwick::core::cluster_options;
using tarnwick::core::service_type;
using namespace std::chrono_literals;

// Goes through json_to_text because the JSON library's own dump() throws by default on text that
// is not valid UTF-8, and one test below has such a byte.
std::string
text_of(const cluster_options& options)
{
  return tarnwick::core::utils::json::json_to_text(tarnwick::core::to_json(options));
}

// The nameserver is the machine's own, so it is the one value taken from the record.
std::string
golden_default_json(const std::string& nameserver)
{
  // Keys are in text order without spaces, durations are strings ending in "ms", and the
  // certificate list appears as a number. The nameserver goes through the same serializer as the
  // record, so its quotes and escapes match.
  return R"({"bootstrap_timeout":"10000ms","config_poll_floor":"50ms","config_poll_interval":"2500ms",)"
         R"("connect_timeout":"2000ms","disable_mozilla_ca_certificates":false,"dispatch_timeout":"30000ms",)"
         R"("dns_config":{"nameserver":)" +
         tarnwick::core::utils::json::json_to_text(tarnwick::core::utils::json::value(nameserver)) +
         R"(,"port":53,"timeout":"500ms"},"dump_configuration":false,"enable_clustermap_notification":true,)"
         R"("enable_dns_srv":true,"management_timeout":"75000ms","network":"auto","query_timeout":"75000ms",)"
         R"("resolve_timeout":"2000ms","security_options":{"trust_only_certificates":0,"trust_only_nimbra":true,)"
         R"("trust_only_pem_file":false,"trust_only_pem_string":false,"trust_only_platform":false},)"
         R"("tls_verify":"peer","trust_certificate":"","use_ip_protocol":"any","user_agent_extra":""})";
}

TEST(ClusterOptions, DefaultJsonIsGolden)
{
  const cluster_options options{};
  EXPECT_EQ(text_of(options), golden_default_json(options.dns_config.nameserver()));
}

TEST(ClusterOptions, JsonShowsSettingsButNoSecrets)
{
  cluster_options options{};
  options.dns_config = tarnwick::core::io::dns::dns_config{ "127.0.0.1", 5353, 1500ms };
  options.security_options.trust_only_certificates = { "-----BEGIN CERTIFICATE-----A", "-----BEGIN CERTIFICATE-----B" };
  options.trust_certificate_value = "-----BEGIN CERTIFICATE-----C";
  options.tls_verify = tarnwick::core::tls_verify_mode::none;
  options.use_ip_protocol = tarnwick::core::ip_protocol::force_ipv6;
  options.network = "external";
  // One control character and one byte that is not valid UTF-8, to see what the serializer does
  // with each.
  options.user_agent_extra = "app\x01\xff";
  const auto json = tarnwick::core::to_json(options);
  // The list is shown by its length only, here 2.
  EXPECT_EQ(json.at("security_options").at("trust_only_certificates"), 2U);
  EXPECT_EQ(json.at("dns_config"),
            nlohmann::json::parse(R"({"nameserver":"127.0.0.1","port":5353,"timeout":"1500ms"})"));
  EXPECT_EQ(json.at("tls_verify"), "none");
  EXPECT_EQ(json.at("use_ip_protocol"), "force_ipv6");
  EXPECT_EQ(json.at("network"), "external");
  // The same 19 top-level keys as in the golden text: trust_certificate_value is set here but gets
  // no entry.
  EXPECT_EQ(json.size(), 19U);
  const auto text = text_of(options);
  // All three certificates contain this marker, so one search covers them.
  EXPECT_EQ(text.find("BEGIN CERTIFICATE"), std::string::npos);
  // The control character is written as an escape, while the byte 0xff goes out unchanged.
  EXPECT_NE(text.find("\"app\\u0001\xff\""), std::string::npos);
}

// The texts a caller gives are shown with their secrets masked: a URL's user information and a
// secret key's value where they stand, all of a value whose secret is escaped; the rest as given.
TEST(ClusterOptions, JsonMasksTheSecretsOfTheCallersTexts)
{
  cluster_options options{};
  options.network = "ws://u:Nw7Secret@h";
  options.user_agent_extra = "app/1.0 ws://h/x?token=Ua5Secret";
  // With the colon, slashes and @ percent-escaped, the secret cannot be cut out in place, so the
  // whole value turns into ***.
  options.trust_certificate = "ws%3A%2F%2Fu%3ATc3Secret%40h";
  auto json = tarnwick::core::to_json(options);
  EXPECT_EQ(json.at("network"), "ws://***@h");
  EXPECT_EQ(json.at("user_agent_extra"), "app/1.0 ws://h/x?token=***");
  EXPECT_EQ(json.at("trust_certificate"), "***");
  // The whole text is searched as well, since a secret could also turn up under a key not compared
  // above.
  const auto text = text_of(options);
  for (const auto* secret : { "Nw7Secret", "Ua5Secret", "Tc3Secret" }) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  // Near misses that must stay as they are: x:y@z has no scheme before it, and the @ in the path
  // is part of a directory name.
  options.network = "north7";
  options.user_agent_extra = "app/1.0 (x:y@z)";
  options.trust_certificate = "/etc/ca@2/trust.pem";
  json = tarnwick::core::to_json(options);
  EXPECT_EQ(json.at("network"), "north7");
  EXPECT_EQ(json.at("user_agent_extra"), "app/1.0 (x:y@z)");
  EXPECT_EQ(json.at("trust_certificate"), "/etc/ca@2/trust.pem");
}

TEST(ClusterOptions, DefaultsOutsideTheJsonForm)
{
  const cluster_options o{};
  EXPECT_EQ(o.key_value_timeout, 2500ms);
  EXPECT_EQ(o.key_value_durable_timeout, 10000ms);
  EXPECT_EQ(o.view_timeout, 75000ms);
  EXPECT_EQ(o.analytics_timeout, 75000ms);
  EXPECT_EQ(o.search_timeout, 75000ms);
  EXPECT_FALSE(o.enable_tls);
  EXPECT_TRUE(o.tls_disable_deprecated_protocols);
  EXPECT_FALSE(o.tls_disable_v1_2);
  EXPECT_TRUE(o.trust_certificate_value.empty());
  EXPECT_TRUE(o.enable_mutation_tokens);
  EXPECT_FALSE(o.show_queries);
  EXPECT_TRUE(o.enable_unordered_execution);
  EXPECT_TRUE(o.enable_compression);
  EXPECT_TRUE(o.enable_tracing);
  EXPECT_TRUE(o.enable_metrics);
  EXPECT_EQ(o.metrics_emit_interval, 600000ms);
  EXPECT_EQ(o.idle_http_connection_timeout, 1000ms);
  EXPECT_TRUE(o.server_group.empty());
  EXPECT_TRUE(o.enable_app_telemetry);
  EXPECT_TRUE(o.app_telemetry_endpoint.empty());
  EXPECT_EQ(o.app_telemetry_ping_interval, 30000ms);
  EXPECT_EQ(o.app_telemetry_ping_timeout, 2000ms);
  EXPECT_EQ(o.app_telemetry_backoff, 3600000ms);
  EXPECT_FALSE(o.preserve_bootstrap_nodes_order);
  EXPECT_FALSE(o.log_statements);
  // Tracing and metrics are on by default, yet both pointers are null, so code that reads them has
  // to expect that.
  EXPECT_EQ(o.tracer, nullptr);
  EXPECT_EQ(o.meter, nullptr);

  const auto& t = o.tracing_options;
  EXPECT_EQ(t.orphaned_emit_interval, 10000ms);
  EXPECT_EQ(t.orphaned_sample_size, 64U);
  EXPECT_EQ(t.threshold_emit_interval, 10000ms);
  EXPECT_EQ(t.threshold_sample_size, 64U);
  EXPECT_EQ(t.key_value_threshold, 500ms);
  // Key-value alone has a threshold of 500 ms; these six share 1000 ms.
  for (auto threshold : { t.query_threshold,
                          t.view_threshold,
                          t.search_threshold,
                          t.analytics_threshold,
                          t.management_threshold,
                          t.eventing_threshold }) {
    EXPECT_EQ(threshold, 1000ms);
  }
}

TEST(ClusterOptions, EachRecordHasItsOwnDefaultRetryStrategy)
{
  const cluster_options a{};
  const cluster_options b{};
  ASSERT_NE(a.default_retry_strategy, nullptr);
  ASSERT_NE(b.default_retry_strategy, nullptr);
  // Separately made records do not share a strategy, unlike the copies in the next test.
  EXPECT_NE(a.default_retry_strategy, b.default_retry_strategy);
  // With start position 0, rfind can only match at the very beginning, so this is a test for a
  // prefix.
  EXPECT_EQ(a.default_retry_strategy->to_string().rfind("#<best_effort_retry_strategy:", 0), 0U);
}

TEST(ClusterOptions, CopiesShareTheObjects)
{
  cluster_options original{};
  original.tracer = std::make_shared<tarnwick::core::tracing::noop_tracer>();
  original.network = "external";

  cluster_options copy{ original };
  EXPECT_EQ(copy.tracer, original.tracer);
  EXPECT_EQ(copy.default_retry_strategy, original.default_retry_strategy);
  // Plain fields belong to each copy, so this must not reach the original; only the objects behind
  // the pointers are shared.
  copy.network = "default";
  EXPECT_EQ(original.network, "external");

  cluster_options assigned{};
  assigned = original;
  EXPECT_EQ(assigned.tracer, original.tracer);
  // Self-assignment has to leave the fields intact. The alias avoids the compiler warning that the
  // direct form brings.
  auto& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.network, "external");

  cluster_options moved{ std::move(copy) };
  EXPECT_EQ(moved.tracer, original.tracer);
}

TEST(ClusterOptions, DefaultTimeoutForEachService)
{
  // Each timeout gets a different value, so a service wired to the wrong field shows up.
  cluster_options o{};
  o.key_value_timeout = 1ms;
  o.query_timeout = 2ms;
  o.analytics_timeout = 3ms;
  o.search_timeout = 4ms;
  o.view_timeout = 5ms;
  o.management_timeout = 6ms;
  // Seven services but six values: eventing has no timeout of its own here and uses the management
  // one.
  const std::vector<std::pair<service_type, std::chrono::milliseconds>> table{
    { service_type::kv, 1ms },       { service_type::query, 2ms }, { service_type::analytics, 3ms },
    { service_type::search, 4ms },   { service_type::views, 5ms }, { service_type::mgmt, 6ms },
    { service_type::eventing, 6ms },
  };
  for (const auto& [service, expected] : table) {
    EXPECT_EQ(o.default_timeout_for(service), expected) << static_cast<int>(service);
  }
  EXPECT_EQ(cluster_options{}.default_timeout_for(service_type::kv), 2500ms);

  // Values outside the table must throw and not fall back to some timeout. The try block is there
  // to check the message too; an exception of another type leaves the test and fails it.
  for (auto raw : { 7, 200, 255 }) {
    try {
      (void)o.default_timeout_for(static_cast<service_type>(raw));
      ADD_FAILURE() << "no exception for " << raw;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "unexpected service type");
    }
  }
}
} // namespace

#pragma once

#include "core/io/dns_config.hxx"
#include "core/ip_protocol.hxx"
#include "core/security_options.hxx"
#include "core/tls_verify_mode.hxx"
#include "core/topology/service_type.hxx"
#include "core/tracing/threshold_logging_options.hxx"

#include <chrono>
#include <memory>
#include <string>

namespace tarnwick {
class retry_strategy;
} // namespace tarnwick

namespace tarnwick::tracing {
class request_tracer;
} // namespace tarnwick::tracing

namespace tarnwick::metrics {
class meter;
} // namespace tarnwick::metrics

namespace tarnwick::core {
// The settings of one cluster connection. A plain value: every holder keeps its own copy; only the
// tracer, the meter and the retry strategy are shared between copies.
struct cluster_options
{
  std::chrono::milliseconds bootstrap_timeout{ 10'000 };
  std::chrono::milliseconds dispatch_timeout{ 30'000 };
  std::chrono::milliseconds resolve_timeout{ 2'000 };
  std::chrono::milliseconds connect_timeout{ 2'000 };
  std::chrono::milliseconds key_value_timeout{ 2'500 };
  std::chrono::milliseconds key_value_durable_timeout{ 10'000 };
  std::chrono::milliseconds view_timeout{ 75'000 };
  std::chrono::milliseconds query_timeout{ 75'000 };
  std::chrono::milliseconds analytics_timeout{ 75'000 };
  std::chrono::milliseconds search_timeout{ 75'000 };
  std::chrono::milliseconds management_timeout{ 75'000 };

  bool enable_tls{ false };
  bool tls_disable_deprecated_protocols{ true };
  bool tls_disable_v1_2{ false };
  // Path of a PEM file with certificates to trust.
  std::string trust_certificate{};
  // PEM text of certificates to trust.
  std::string trust_certificate_value{};
  // What a failure calls that text: the name its caller gave it.
  std::string trust_certificate_value_name{ "trust_certificate_value" };
  bool enable_mutation_tokens{ true };
  ip_protocol use_ip_protocol{ ip_protocol::any };
  bool enable_dns_srv{ true };
  // The process's system DNS settings at construction.
  io::dns::dns_config dns_config{ io::dns::dns_config::system_config() };
  bool show_queries{ false };
  bool enable_unordered_execution{ true };
  bool enable_clustermap_notification{ true };
  bool enable_compression{ true };
  bool enable_tracing{ true };
  bool enable_metrics{ true };
  // "auto" lets the cluster pick the network with the first configuration; "default" means the
  // nodes' own addresses; any other name an alternate-address network.
  std::string network{ "auto" };
  tracing::threshold_logging_options tracing_options{};
  std::chrono::milliseconds metrics_emit_interval{ 600'000 };
  tls_verify_mode tls_verify{ tls_verify_mode::peer };
  // Supplied by the caller; when set they take precedence over enable_tracing / enable_metrics.
  std::shared_ptr<::tarnwick::tracing::request_tracer> tracer{};
  std::shared_ptr<::tarnwick::metrics::meter> meter{};
  // Used by key-value requests that carry no strategy of their own.
  std::shared_ptr<::tarnwick::retry_strategy> default_retry_strategy{ make_default_retry_strategy() };
  std::chrono::milliseconds config_poll_interval{ 2'500 };
  // Lower bound of config_poll_interval.
  std::chrono::milliseconds config_poll_floor{ 50 };
  std::chrono::milliseconds idle_http_connection_timeout{ 1'000 };
  std::string user_agent_extra{};
  // Preferred server group of replica reads.
  std::string server_group{};
  bool dump_configuration{ false };
  bool disable_mozilla_ca_certificates{ false };
  ::tarnwick::core::security_options security_options{};
  bool enable_app_telemetry{ true };
  // "ws://host..." of the telemetry collector; empty means learnt from the cluster map.
  std::string app_telemetry_endpoint{};
  std::chrono::milliseconds app_telemetry_ping_interval{ 30'000 };
  std::chrono::milliseconds app_telemetry_ping_timeout{ 2'000 };
  // Upper bound of the telemetry reconnect back-off.
  std::chrono::milliseconds app_telemetry_backoff{ 3'600'000 };
  bool preserve_bootstrap_nodes_order{ false };
  // Query, analytics and search requests log their statements at info instead of debug level.
  bool log_statements{ false };

  // The configured default timeout of a service; std::runtime_error "unexpected service type"
  // for a value outside the seven services.
  [[nodiscard]] std::chrono::milliseconds default_timeout_for(service_type type) const;

  // Applies a registered configuration profile; std::invalid_argument "unknown profile '...'"
  // when no profile has that name (the options stay unchanged).
  void apply_profile(const std::string& profile_name);

private:
  [[nodiscard]] static std::shared_ptr<::tarnwick::retry_strategy> make_default_retry_strategy();
};
} // namespace tarnwick::core

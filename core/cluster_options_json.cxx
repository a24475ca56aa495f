/*
 * Turns cluster options into a JSON object: two nested objects, for DNS and for security, are
 * built first and then moved into the outer one. Free text passes through masked_value and
 * durations through duration_text, while flags and counts go in as they are. An option shows up
 * only if it has a line here, so a new field stays out of the output until one is added.
 */
#include "core/cluster_options_json.hxx"

#include "core/cluster_options.hxx"
#include "core/utils/secret_masking.hxx"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tarnwick::core {
namespace {
// Prints the raw millisecond count with no change of unit, so ten minutes reads "600000ms".
std::string
duration_text(std::chrono::milliseconds duration)
{
  return fmt::format("{}ms", duration.count());
}
} // namespace

utils::json::value
to_json(const cluster_options& options)
{
  utils::json::value dns = utils::json::value::object();
  dns["nameserver"] = utils::masked_value("nameserver", options.dns_config.nameserver());
  dns["port"] = static_cast<std::uint64_t>(options.dns_config.port());
  dns["timeout"] = duration_text(options.dns_config.timeout());

  utils::json::value security = utils::json::value::object();
  // Only the number of certificates goes in: a list of three shows as 3, with nothing of their
  // contents.
  security["trust_only_certificates"] =
    static_cast<std::uint64_t>(options.security_options.trust_only_certificates.size());
  security["trust_only_nimbra"] = options.security_options.trust_only_nimbra;
  security["trust_only_pem_file"] = options.security_options.trust_only_pem_file;
  security["trust_only_pem_string"] = options.security_options.trust_only_pem_string;
  security["trust_only_platform"] = options.security_options.trust_only_platform;

  utils::json::value result = utils::json::value::object();
  result["bootstrap_timeout"] = duration_text(options.bootstrap_timeout);
  result["config_poll_floor"] = duration_text(options.config_poll_floor);
  result["config_poll_interval"] = duration_text(options.config_poll_interval);
  result["connect_timeout"] = duration_text(options.connect_timeout);
  result["disable_mozilla_ca_certificates"] = options.disable_mozilla_ca_certificates;
  result["dispatch_timeout"] = duration_text(options.dispatch_timeout);
  // Moved rather than copied, so dns must not be read after this line; the same holds for security
  // below.
  result["dns_config"] = std::move(dns);
  result["dump_configuration"] = options.dump_configuration;
  result["enable_clustermap_notification"] = options.enable_clustermap_notification;
  result["enable_dns_srv"] = options.enable_dns_srv;
  result["management_timeout"] = duration_text(options.management_timeout);
  result["network"] = utils::masked_value("network", options.network);
  result["query_timeout"] = duration_text(options.query_timeout);
  result["resolve_timeout"] = duration_text(options.resolve_timeout);
  result["security_options"] = std::move(security);
  // The mode goes in by name, not by its enum number, so the output stays readable if the
  // enumerators are renumbered.
  result["tls_verify"] = std::string{ tls_verify_mode_name(options.tls_verify) };
  result["trust_certificate"] = utils::masked_value("trust_certificate", options.trust_certificate);
  result["use_ip_protocol"] = std::string{ ip_protocol_name(options.use_ip_protocol) };
  result["user_agent_extra"] = utils::masked_value("user_agent_extra", options.user_agent_extra);
  return result;
}
} // namespace tarnwick::core

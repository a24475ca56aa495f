#include "core/utils/connection_string_parameters.hxx"

#include "core/utils/connection_string.hxx"
#include "core/utils/duration_parser.hxx"
#include "core/utils/url_codec.hxx"

#include <fmt/core.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::utils
{
namespace
{
using warnings_t = std::vector<std::string>;

void
warn_malformed_escape(const std::string& key, const std::string& value, warnings_t& warnings)
{
    warnings.push_back(fmt::format(R"(unable to parse "{}" parameter in connection string (value: "{}"): {})",
                                   key,
                                   value,
                                   "malformed percent-encoding"));
}

void
parse_boolean(const std::string& key, const std::string& value, bool& field, warnings_t& warnings)
{
    if (value == "true" || value == "yes" || value == "on") {
        field = true;
    } else if (value == "false" || value == "no" || value == "off") {
        field = false;
    } else {
        warnings.push_back(fmt::format(
          R"(unable to parse "{}" parameter in connection string (value "{}" cannot be interpreted as a boolean))",
          key,
          value));
    }
}

void
parse_verification_switch(const std::string& key, const std::string& value, tls_verify_mode& field, warnings_t& warnings)
{
    if (value == "true" || value == "yes" || value == "on" || value == "1") {
        field = tls_verify_mode::none;
    } else if (value == "false" || value == "no" || value == "off" || value == "0") {
        field = tls_verify_mode::peer;
    } else {
        warnings.push_back(fmt::format(
          R"(unable to parse "{}" parameter in connection string (value "{}" cannot be interpreted as a boolean))",
          key,
          value));
    }
}

void
parse_duration_value(const std::string& key,
                     const std::string& value,
                     std::chrono::milliseconds& field,
                     warnings_t& warnings)
{
    auto decoded = url_decode(value);
    if (!decoded) {
        warn_malformed_escape(key, value, warnings);
        return;
    }
    try {
        field = std::chrono::duration_cast<std::chrono::milliseconds>(parse_duration(*decoded));
    } catch (const duration_parse_error& e) {
        warnings.push_back(
          fmt::format(R"(unable to parse "{}" parameter in connection string (value: "{}"): {})", key, value, e.what()));
    } catch (const std::invalid_argument& e) {
        warnings.push_back(fmt::format(
          R"(unable to parse "{}" parameter in connection string (value "{}" is not a number): {})", key, value, e.what()));
    } catch (const std::out_of_range& e) {
        warnings.push_back(fmt::format(
          R"(unable to parse "{}" parameter in connection string (value "{}" is out of range): {})", key, value, e.what()));
    }
}

void
parse_ip_protocol(const std::string& key, const std::string& value, ip_protocol& field, warnings_t& warnings)
{
    if (value == "any") {
        field = ip_protocol::any;
    } else if (value == "force_ipv4") {
        field = ip_protocol::force_ipv4;
    } else if (value == "force_ipv6") {
        field = ip_protocol::force_ipv6;
    } else {
        warnings.push_back(fmt::format(
          R"(unable to parse "{}" parameter in connection string (value "{}" is not a valid IP protocol preference))",
          key,
          value));
    }
}

void
parse_decoded_text(const std::string& key, const std::string& value, std::string& field, warnings_t& warnings)
{
    auto decoded = url_decode(value);
    if (!decoded) {
        warn_malformed_escape(key, value, warnings);
        return;
    }
    field = std::move(*decoded);
}

using parameter_handler = std::function<void(const std::string& key, const std::string& value, connection_string& connstr)>;

parameter_handler
boolean_of(bool cluster_options::*field)
{
    return [field](const std::string& key, const std::string& value, connection_string& connstr) {
        parse_boolean(key, value, connstr.options.*field, connstr.warnings);
    };
}

parameter_handler
duration_of(std::chrono::milliseconds cluster_options::*field)
{
    return [field](const std::string& key, const std::string& value, connection_string& connstr) {
        parse_duration_value(key, value, connstr.options.*field, connstr.warnings);
    };
}

parameter_handler
decoded_text_of(std::string cluster_options::*field)
{
    return [field](const std::string& key, const std::string& value, connection_string& connstr) {
        parse_decoded_text(key, value, connstr.options.*field, connstr.warnings);
    };
}

const std::map<std::string, parameter_handler, std::less<>>&
known_parameters()
{
    static const std::map<std::string, parameter_handler, std::less<>> handlers{
        { "security.trust_only_pem_file", decoded_text_of(&cluster_options::trust_certificate) },
        { "security.disable_server_certificate_verification",
          [](const std::string& key, const std::string& value, connection_string& connstr) {
              parse_verification_switch(key, value, connstr.options.tls_verify, connstr.warnings);
          } },
        { "timeout.connect_timeout", duration_of(&cluster_options::bootstrap_timeout) },
        { "timeout.dispatch_timeout", duration_of(&cluster_options::dispatch_timeout) },
        { "timeout.query_timeout", duration_of(&cluster_options::query_timeout) },
        { "timeout.resolve_timeout", duration_of(&cluster_options::resolve_timeout) },
        { "timeout.socket_connect_timeout", duration_of(&cluster_options::connect_timeout) },
        { "ip_protocol",
          [](const std::string& key, const std::string& value, connection_string& connstr) {
              parse_ip_protocol(key, value, connstr.options.use_ip_protocol, connstr.warnings);
          } },
        { "config_poll_interval", duration_of(&cluster_options::config_poll_interval) },
        { "config_poll_floor", duration_of(&cluster_options::config_poll_floor) },
        { "enable_dns_srv",
          [](const std::string& key, const std::string& value, connection_string& connstr) {
              if (connstr.bootstrap_nodes.size() != 1) {
                  connstr.warnings.push_back(fmt::format(
                    R"(parameter "{}" requires single entry in bootstrap nodes list of the connection string, ignoring (value "{}"))",
                    key,
                    value));
                  return;
              }
              parse_boolean(key, value, connstr.options.enable_dns_srv, connstr.warnings);
          } },
        { "network",
          [](const std::string& /* key */, const std::string& value, connection_string& connstr) {
              connstr.options.network = value;
          } },
        { "user_agent_extra", decoded_text_of(&cluster_options::user_agent_extra) },
        { "dump_configuration", boolean_of(&cluster_options::dump_configuration) },
        { "enable_clustermap_notification", boolean_of(&cluster_options::enable_clustermap_notification) },
        { "disable_mozilla_ca_certificates", boolean_of(&cluster_options::disable_mozilla_ca_certificates) },
        { "enable_app_telemetry", boolean_of(&cluster_options::enable_app_telemetry) },
        { "app_telemetry_endpoint", decoded_text_of(&cluster_options::app_telemetry_endpoint) },
        { "preserve_bootstrap_nodes_order", boolean_of(&cluster_options::preserve_bootstrap_nodes_order) },
    };
    return handlers;
}
} // namespace

void
apply_parameters(connection_string& connstr)
{
    connstr.options.enable_tls = connstr.tls;
    if (connstr.bootstrap_nodes.size() != 1 || connstr.bootstrap_nodes.front().type != connection_string::address_type::dns) {
        connstr.options.enable_dns_srv = false;
    }

    const auto& handlers = known_parameters();
    for (const auto& [key, value] : connstr.params) {
        if (auto it = handlers.find(key); it != handlers.end()) {
            it->second(key, value, connstr);
        } else {
            connstr.warnings.push_back(
              fmt::format(R"(unknown parameter "{}" in connection string (value "{}"))", key, value));
        }
    }
}
} // namespace tarnwick::core::utils

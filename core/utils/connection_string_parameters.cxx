/*
 * Carries the parsed record's settings over to its cluster options. The TLS flag and the DNS SRV
 * rule come first, then each parameter is looked up by name in a table of handlers built once.
 * Most handlers pair a parser with the option field it fills: the parser either writes the field
 * or leaves it alone and adds a warning to the record. The warnings pass names and values through
 * the masking and shortening helpers, because both come from the caller's text.
 */
#include "core/utils/connection_string_parameters.hxx"

#include "core/utils/connection_string.hxx"
#include "core/utils/duration_parser.hxx"
#include "core/utils/secret_masking.hxx"
#include "core/utils/shown_text.hxx"
#include "core/utils/url_codec.hxx"

#include <fmt/core.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::utils {
namespace {
using warnings_t = std::vector<std::string>;

// Whether a value is never quoted: a secret parameter's, or one that holds a secret itself.
bool
is_secret_value(const std::string& key, const std::string& value)
{
  return is_secret_parameter(key) || holds_secret(value);
}

// A parameter's value as its warning quotes it (its name by the host bound), as errors show a
// caller's text: the grammar keeps out control characters, not size. A value may be a path. Its
// secrets are masked.
std::string
shown_value(const std::string& key, const std::string& value)
{
  return shown_text(masked_value(key, value), longest_shown_path);
}

// A parser's reason for refusing a value, which may quote the value: masked whole when the value
// holds a secret.
std::string
shown_reason(const std::string& key, const std::string& value, const char* reason)
{
  // The reason needs its own masking: parse_duration puts the text it refused into its messages,
  // so hiding only the value would still show it here.
  return is_secret_value(key, value) ? std::string{ masked_secret } : std::string{ reason };
}

// The value with its percent-escapes decoded; a warning and nothing when an escape is malformed.
// A NUL, escaped or not, counts as malformed: no option takes one (header values and file paths
// would be refused or cut short far from here).
std::optional<std::string>
decoded_value(const std::string& key, const std::string& value, warnings_t& warnings)
{
  auto decoded = url_decode(value);
  if (decoded && (decoded->find('\0') != std::string::npos || value.find('\0') != std::string::npos)) {
    // From here on a NUL looks the same as a bad escape, so the one warning below covers both. The
    // value is searched as well as its decoded form.
    decoded.reset();
  }
  if (!decoded) {
    warnings.push_back(fmt::format(R"(unable to parse "{}" parameter in connection string (value: "{}"): {})",
                                   shown_text(key),
                                   shown_value(key, value),
                                   "malformed percent-encoding"));
  }
  return decoded;
}

// "true", "yes", "on" and "false", "no", "off" (with `digits` also "1" and "0"); a warning and
// nothing for any other value.
std::optional<bool>
boolean_value(const std::string& key, const std::string& value, bool digits, warnings_t& warnings)
{
  // The comparison is exact and made on the value as written, so "TRUE" is refused, and so is a
  // word spelled with percent-escapes.
  if (value == "true" || value == "yes" || value == "on" || (digits && value == "1")) {
    return true;
  }
  if (value == "false" || value == "no" || value == "off" || (digits && value == "0")) {
    return false;
  }
  warnings.push_back(fmt::format(
    R"(unable to parse "{}" parameter in connection string (value "{}" cannot be interpreted as a boolean))",
    shown_text(key),
    shown_value(key, value)));
  return std::nullopt;
}

void
parse_boolean(const std::string& key, const std::string& value, bool& field, warnings_t& warnings)
{
  // When nothing comes back, the warning has already been added and the field keeps the value it
  // had.
  if (auto parsed = boolean_value(key, value, false, warnings)) {
    field = *parsed;
  }
}

void
parse_verification_switch(const std::string& key,
                          const std::string& value,
                          tls_verify_mode& field,
                          warnings_t& warnings)
{
  // The sense is reversed because the parameter disables a check: "true" or "1" selects none,
  // "false" or "0" selects peer. Digits are accepted here but not by parse_boolean.
  if (auto parsed = boolean_value(key, value, true, warnings)) {
    field = *parsed ? tls_verify_mode::none : tls_verify_mode::peer;
  }
}

void
parse_duration_value(const std::string& key,
                     const std::string& value,
                     std::chrono::milliseconds& field,
                     warnings_t& warnings)
{
  auto decoded = decoded_value(key, value, warnings);
  // decoded_value has already added the warning.
  if (!decoded) {
    return;
  }
  try {
    // parse_duration throws before the assignment, so a refused value leaves the field untouched.
    // The cast drops any part below a millisecond: "1500us" becomes 1 ms and "999us" becomes 0. A
    // plain number other than zero needs a unit, so "2500" is refused while "2500ms" is taken.
    field = std::chrono::duration_cast<std::chrono::milliseconds>(parse_duration(*decoded));
  } catch (const duration_parse_error& e) {
    warnings.push_back(fmt::format(R"(unable to parse "{}" parameter in connection string (value: "{}"): {})",
                                   shown_text(key),
                                   shown_value(key, value),
                                   shown_reason(key, value, e.what())));
  } catch (const std::invalid_argument& e) {
    warnings.push_back(
      fmt::format(R"(unable to parse "{}" parameter in connection string (value "{}" is not a number): {})",
                  shown_text(key),
                  shown_value(key, value),
                  shown_reason(key, value, e.what())));
  } catch (const std::out_of_range& e) {
    warnings.push_back(
      fmt::format(R"(unable to parse "{}" parameter in connection string (value "{}" is out of range): {})",
                  shown_text(key),
                  shown_value(key, value),
                  shown_reason(key, value, e.what())));
  }
}

void
parse_ip_protocol(const std::string& key, const std::string& value, ip_protocol& field, warnings_t& warnings)
{
  // Only these three spellings count, compared as written, without decoding or a change of case.
  if (value == "any") {
    field = ip_protocol::any;
  } else if (value == "force_ipv4") {
    field = ip_protocol::force_ipv4;
  } else if (value == "force_ipv6") {
    field = ip_protocol::force_ipv6;
  } else {
    warnings.push_back(fmt::format(
      R"(unable to parse "{}" parameter in connection string (value "{}" is not a valid IP protocol preference))",
      shown_text(key),
      shown_value(key, value)));
  }
}

void
parse_decoded_text(const std::string& key, const std::string& value, std::string& field, warnings_t& warnings)
{
  // Any text that decodes is accepted; whether it makes sense for the option is not checked here.
  if (auto decoded = decoded_value(key, value, warnings)) {
    field = std::move(*decoded);
  }
}

using parameter_handler =
  std::function<void(const std::string& key, const std::string& value, connection_string& connstr)>;

// The shape that the parsers above share, which lets option_of pair any of them with a field of
// the matching type. T comes from both arguments of option_of, so pairing a duration parser with a
// bool field does not compile.
template<typename T>
using value_parser = void (*)(const std::string& key, const std::string& value, T& field, warnings_t& warnings);

// Parses the value with `parse` into the options' `field`.
template<typename T>
parameter_handler
option_of(value_parser<T> parse, T cluster_options::*field)
{
  // The lambda holds a pointer to a member, not to an object, so one table entry serves every
  // record: the options it writes to are those of the record passed in the call.
  return [parse, field](const std::string& key, const std::string& value, connection_string& connstr) {
    parse(key, value, connstr.options.*field, connstr.warnings);
  };
}

// The table is built on the first call and never changed afterwards. The language makes that first
// construction happen once even when several threads arrive together, so later lookups need no
// lock.
const std::map<std::string, parameter_handler, std::less<>>&
known_parameters()
{
  // Take care with two similar names: "timeout.connect_timeout" fills bootstrap_timeout, while
  // "timeout.socket_connect_timeout" fills connect_timeout. Each entry writes a different option,
  // so the order in which handlers run does not affect the result.
  static const std::map<std::string, parameter_handler, std::less<>> handlers{
    { "security.trust_only_pem_file", option_of(parse_decoded_text, &cluster_options::trust_certificate) },
    { "security.disable_server_certificate_verification",
      option_of(parse_verification_switch, &cluster_options::tls_verify) },
    { "timeout.connect_timeout", option_of(parse_duration_value, &cluster_options::bootstrap_timeout) },
    { "timeout.dispatch_timeout", option_of(parse_duration_value, &cluster_options::dispatch_timeout) },
    { "timeout.query_timeout", option_of(parse_duration_value, &cluster_options::query_timeout) },
    { "timeout.resolve_timeout", option_of(parse_duration_value, &cluster_options::resolve_timeout) },
    { "timeout.socket_connect_timeout", option_of(parse_duration_value, &cluster_options::connect_timeout) },
    { "ip_protocol", option_of(parse_ip_protocol, &cluster_options::use_ip_protocol) },
    { "config_poll_interval", option_of(parse_duration_value, &cluster_options::config_poll_interval) },
    { "config_poll_floor", option_of(parse_duration_value, &cluster_options::config_poll_floor) },
    { "enable_dns_srv",
      [](const std::string& key, const std::string& value, connection_string& connstr) {
        // With no node or several, apply_parameters has already set the option to false, and
        // returning here keeps it so whatever the value says.
        if (connstr.bootstrap_nodes.size() != 1) {
          connstr.warnings.push_back(fmt::format(
            R"(parameter "{}" requires single entry in bootstrap nodes list of the connection string, ignoring (value "{}"))",
            shown_text(key),
            shown_value(key, value)));
          return;
        }
        parse_boolean(key, value, connstr.options.enable_dns_srv, connstr.warnings);
      } },
    { "network",
      [](const std::string& /* key */, const std::string& value, connection_string& connstr) {
        // Stored as written, with no decoding and no check, so this handler adds no warnings.
        connstr.options.network = value;
      } },
    { "user_agent_extra", option_of(parse_decoded_text, &cluster_options::user_agent_extra) },
    { "dump_configuration", option_of(parse_boolean, &cluster_options::dump_configuration) },
    { "enable_clustermap_notification", option_of(parse_boolean, &cluster_options::enable_clustermap_notification) },
    { "disable_mozilla_ca_certificates", option_of(parse_boolean, &cluster_options::disable_mozilla_ca_certificates) },
    { "enable_app_telemetry", option_of(parse_boolean, &cluster_options::enable_app_telemetry) },
    { "app_telemetry_endpoint", option_of(parse_decoded_text, &cluster_options::app_telemetry_endpoint) },
    { "preserve_bootstrap_nodes_order", option_of(parse_boolean, &cluster_options::preserve_bootstrap_nodes_order) },
  };
  return handlers;
}
} // namespace

void
apply_parameters(connection_string& connstr)
{
  // Overwrites whatever the caller's options held: the scheme alone decides, since no parameter in
  // the table sets enable_tls.
  connstr.options.enable_tls = connstr.tls;
  // The size test has to come first, because front() on an empty list is undefined. An IP address
  // also turns the option off, as there is no name to look up.
  if (connstr.bootstrap_nodes.size() != 1 ||
      connstr.bootstrap_nodes.front().type != connection_string::address_type::dns) {
    connstr.options.enable_dns_srv = false;
  }

  const auto& handlers = known_parameters();
  // The map yields each key once and in sorted order, so warnings follow the order of the names
  // and not the order in the text: for "?z=1&b=2", b is reported before z.
  for (const auto& [key, value] : connstr.params) {
    if (auto it = handlers.find(key); it != handlers.end()) {
      it->second(key, value, connstr);
    } else {
      connstr.warnings.push_back(fmt::format(
        R"(unknown parameter "{}" in connection string (value "{}"))", shown_text(key), shown_value(key, value)));
    }
  }
}
} // namespace tarnwick::core::utils

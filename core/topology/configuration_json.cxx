/*
 * Builds a configuration record from a parsed JSON cluster map. configuration_from_json reads the
 * scalar members itself and hands the node list to read_nodes, which picks between the extended
 * format and two legacy ones. That choice depends on config.node_locator, so the locator has to be
 * read before read_nodes runs. The extended reader finds ports through a key table and port_slot,
 * the legacy reader mostly by splitting host and URL texts. Helpers write straight into the record
 * and report failure by throwing.
 */
#include "core/topology/configuration_json.hxx"

#include "core/topology/number_text.hxx"

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick::core::topology {
namespace {
namespace json = utils::json;
using node = configuration::node;
using port_map = configuration::port_map;

// A member that the legacy and extended node formats require.
const json::value&
required_member(const json::value& v, std::string_view key)
{
  if (const auto* member = json::find(v, key); member != nullptr) {
    return *member;
  }
  throw std::out_of_range("invalid map<K, T> key");
}

// A missing key gives nothing, but a member that is found goes through json::get_string whatever
// its type, so a wrong type is not treated as missing.
std::optional<std::string>
optional_string(const json::value& v, std::string_view key)
{
  if (const auto* member = json::find(v, key); member != nullptr) {
    return json::get_string(*member);
  }
  return std::nullopt;
}

void
read_this_node(const json::value& v, node& n)
{
  if (const auto* member = json::find(v, "thisNode"); member != nullptr && json::get_boolean(*member)) {
    n.this_node = true;
  }
}

// Returns a reference so the caller can assign through it. Eventing breaks out of the switch to
// the final return, which leaves no path without a value.
std::optional<std::uint16_t>&
port_slot(port_map& ports, service_type type)
{
  switch (type) {
    case service_type::kv:
      return ports.key_value;
    case service_type::mgmt:
      return ports.management;
    case service_type::analytics:
      return ports.analytics;
    case service_type::search:
      return ports.search;
    case service_type::views:
      return ports.views;
    case service_type::query:
      return ports.query;
    case service_type::eventing:
      break;
  }
  return ports.eventing;
}

// Service keys of a "services" object (extended nodes) or an alternate address's "ports".
void
read_service_ports(const json::value& services, port_map& plain, port_map& tls)
{
  struct service_key
  {
    std::string_view key;
    bool tls;
    service_type type;
  };
  // The lookup walks this table rather than the object, so service keys it does not list are
  // ignored. Plain eventing is keyed "eventingAdminPort", which breaks the pattern of adding
  // "SSL", so TLS keys cannot be derived from plain ones.
  static constexpr service_key keys[] = {
    { "kv", false, service_type::kv },
    { "mgmt", false, service_type::mgmt },
    { "tzan", false, service_type::analytics },
    { "fts", false, service_type::search },
    { "tapi", false, service_type::views },
    { "qryx", false, service_type::query },
    { "eventingAdminPort", false, service_type::eventing },
    { "kvSSL", true, service_type::kv },
    { "mgmtSSL", true, service_type::mgmt },
    { "tzanSSL", true, service_type::analytics },
    { "ftsSSL", true, service_type::search },
    { "tapiSSL", true, service_type::views },
    { "qryxSSL", true, service_type::query },
    { "eventingSSL", true, service_type::eventing },
  };
  json::get_object(services);
  for (const auto& k : keys) {
    if (const auto* member = json::find(services, k.key); member != nullptr) {
      port_slot(k.tls ? tls : plain, k.type) = json::as_number<std::uint16_t>(*member);
    }
  }
}

node
read_extended_node(const json::value& v, std::size_t index)
{
  json::get_object(v);
  node n;
  n.index = index;
  read_this_node(v, n);
  // An absent hostname becomes an empty string, so later readers cannot tell it from an empty one;
  // app_telemetry_path below keeps that difference.
  n.hostname = optional_string(v, "hostname").value_or(std::string{});
  n.server_group = optional_string(v, "serverGroup").value_or(std::string{});
  n.app_telemetry_path = optional_string(v, "appTelemetryPath");
  n.node_uuid = optional_string(v, "nodeUUID").value_or(std::string{});
  read_service_ports(required_member(v, "services"), n.services_plain, n.services_tls);
  if (const auto* alternates = json::find(v, "alternateAddresses"); alternates != nullptr) {
    for (const auto& [network, entry] : json::get_object(*alternates)) {
      configuration::alternate_address address;
      address.name = network;
      address.hostname = json::get_string(json::at(entry, "hostname"));
      // An alternate address without "ports" offers no service on that network.
      if (const auto* ports = json::find(entry, "ports"); ports != nullptr) {
        read_service_ports(*ports, address.services_plain, address.services_tls);
      }
      n.alternate_addresses.emplace(network, std::move(address));
    }
  }
  return n;
}

// "host:port", split at the last colon; without a colon the whole text is both host and port text.
std::pair<std::string, std::uint16_t>
split_host_port(const std::string& text)
{
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    // "8091" gives host "8091" and port 8091, while "localhost" makes stoul throw
    // std::invalid_argument.
    return { text, static_cast<std::uint16_t>(detail::stoul(text, 10)) };
  }
  // Earlier colons stay in the host: "a:b:8091" gives "a:b" and 8091. Nothing after the last colon
  // makes stoul throw.
  return { text.substr(0, colon),
           static_cast<std::uint16_t>(detail::stoul(std::string_view{ text }.substr(colon + 1), 10)) };
}

// The views port of a "tarnApiBase" URL: the number after the last colon before the last slash.
std::uint16_t
views_port_of(const std::string& url)
{
  const auto slash = url.rfind('/');
  // Searching backwards from the last slash skips colons in the final path segment: in
  // "h:8092/a:b" it finds the colon before 8092, not the one after "a". Without a slash, npos
  // makes rfind search the whole text.
  const auto colon = url.rfind(':', slash);
  const auto start = colon == std::string::npos ? 0 : colon + 1;
  const auto end = slash == std::string::npos || slash < start ? url.size() : slash;
  return static_cast<std::uint16_t>(detail::stoul(std::string_view{ url }.substr(start, end - start), 10));
}

// A legacy port number is taken only inside (0, 65535).
void
read_legacy_port(const json::value& ports, std::string_view key, std::optional<std::uint16_t>& port)
{
  if (const auto* member = json::find(ports, key); member != nullptr) {
    const auto value = json::as_number<std::uint16_t>(*member);
    // The smallest port kept is 1 and the largest 65534; 0 and 65535 leave the slot as it was
    // instead of throwing.
    if (value > 0 && value < 65535) {
      port = value;
    }
  }
}

// What a legacy "nodes" element adds; the direct (key-value) port and the host name only in the
// bare "nodes" format.
void
read_legacy_node(const json::value& v, node& n, bool bare_format)
{
  read_this_node(v, n);
  const auto& ports_value = required_member(v, "ports");
  json::get_object(ports_value);
  // Outside the bare format the caller has already set host and key-value port from "serverList",
  // and this element's own values must not replace them.
  if (bare_format) {
    read_legacy_port(ports_value, "direct", n.services_plain.key_value);
  }
  read_legacy_port(ports_value, "httpsTAPI", n.services_tls.views);
  read_legacy_port(ports_value, "httpsMgmt", n.services_tls.management);
  // Parsed in both formats, since this text is where the management port comes from: "h:8091"
  // gives 8091. The host part is dropped unless the format is bare.
  auto [host, management_port] = split_host_port(json::get_string(required_member(v, "hostname")));
  n.services_plain.management = management_port;
  if (bare_format) {
    n.hostname = std::move(host);
  }
  n.services_plain.views = views_port_of(json::get_string(required_member(v, "tarnApiBase")));
}

void
read_nodes(const json::value& v, configuration& config)
{
  // When "nodesExt" is present it wins outright and "nodes" is not read, even if the extended
  // array is empty.
  if (const auto* nodes_ext = json::find(v, "nodesExt"); nodes_ext != nullptr) {
    const auto& elements = json::get_array(*nodes_ext);
    config.nodes.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      config.nodes.push_back(read_extended_node(elements[i], i));
    }
    return;
  }
  const auto& legacy_nodes = json::get_array(json::at(v, "nodes"));
  if (config.node_locator == configuration::node_locator_type::vbucket) {
    const auto* server_map = json::find(v, "vBucketServerMap");
    if (server_map == nullptr) {
      // A vbucket document without a server map is not an error here: the record keeps an empty
      // node list.
      return;
    }
    const auto* server_list = json::find(*server_map, "serverList");
    if (server_list == nullptr || !server_list->is_array()) {
      return;
    }
    const auto& servers = json::get_array(*server_list);
    // Entries of the two arrays are paired by position and the shorter one ends the loop, so three
    // servers and two legacy nodes give two nodes.
    for (std::size_t i = 0; i < servers.size() && i < legacy_nodes.size(); ++i) {
      node n;
      n.index = i;
      auto [host, kv_port] = split_host_port(json::get_string(servers[i]));
      n.hostname = std::move(host);
      n.services_plain.key_value = kv_port;
      // An element that is not an object still yields a node, with just the host name and
      // key-value port from the server list; the bare format below refuses such an element.
      if (legacy_nodes[i].is_object()) {
        read_legacy_node(legacy_nodes[i], n, false);
      }
      config.nodes.push_back(std::move(n));
    }
    return;
  }
  config.nodes.reserve(legacy_nodes.size());
  for (std::size_t i = 0; i < legacy_nodes.size(); ++i) {
    json::get_object(legacy_nodes[i]);
    node n;
    n.index = i;
    read_legacy_node(legacy_nodes[i], n, true);
    config.nodes.push_back(std::move(n));
  }
}

// Names the lookups do not know are passed over, and so are lists that are absent or not of the
// expected type. An entry that is not a string still goes to json::get_string.
void
read_capabilities(const json::value& v, configuration& config)
{
  if (const auto* bucket_caps = json::find(v, "bucketCapabilities");
      bucket_caps != nullptr && bucket_caps->is_array()) {
    for (const auto& entry : json::get_array(*bucket_caps)) {
      if (auto capability = bucket_capability_from_server_name(json::get_string(entry)); capability) {
        config.bucket_capabilities.insert(*capability);
      }
    }
  }
  if (const auto* cluster_caps = json::find(v, "clusterCapabilities");
      cluster_caps != nullptr && cluster_caps->is_object()) {
    for (const std::string_view group : { std::string_view{ "qryx" }, std::string_view{ "search" } }) {
      const auto* texts = json::find(*cluster_caps, group);
      if (texts == nullptr || !texts->is_array()) {
        continue;
      }
      for (const auto& entry : json::get_array(*texts)) {
        if (auto capability = cluster_capability_from_server_name(group, json::get_string(entry)); capability) {
          config.cluster_capabilities.insert(*capability);
        }
      }
    }
  }
}
} // namespace

configuration
configuration_from_json(const utils::json::value& v)
{
  json::get_object(v);
  configuration config;
  config.id = uuid::random();
  if (const auto* epoch = json::find(v, "revEpoch"); epoch != nullptr) {
    config.epoch = json::as_number<std::int64_t>(*epoch);
  }
  if (const auto* rev = json::find(v, "rev"); rev != nullptr) {
    config.rev = json::as_number<std::int64_t>(*rev);
  }
  if (const auto* locator = json::find(v, "nodeLocator"); locator != nullptr && locator->is_string()) {
    // "ketama" must match exactly; any other string, even a misspelt one, selects vbucket. A
    // locator that is absent or not a string leaves the default.
    config.node_locator = json::get_string(*locator) == "ketama" ? configuration::node_locator_type::ketama
                                                                 : configuration::node_locator_type::vbucket;
  }
  read_nodes(v, config);
  config.uuid = optional_string(v, "uuid");
  if (const auto* manifest_uid = json::find(v, "collectionsManifestUid"); manifest_uid != nullptr) {
    // The text is hexadecimal with or without a prefix: "1f" and "0x1f" both give 31. An empty
    // text throws std::invalid_argument.
    config.collections_manifest_uid = detail::stoull(json::get_string(*manifest_uid), 16);
  }
  config.bucket = optional_string(v, "name");
  if (const auto* server_map = json::find(v, "vBucketServerMap"); server_map != nullptr) {
    json::get_object(*server_map);
    if (const auto* replicas = json::find(*server_map, "numReplicas"); replicas != nullptr) {
      config.num_replicas = json::as_number<std::uint32_t>(*replicas);
    }
    if (const auto* vbucket_map = json::find(*server_map, "vBucketMap"); vbucket_map != nullptr) {
      const auto& rows = json::get_array(*vbucket_map);
      configuration::vbucket_map map;
      map.reserve(rows.size());
      for (const auto& row : rows) {
        const auto& entries = json::get_array(row);
        auto& out = map.emplace_back();
        out.reserve(entries.size());
        for (const auto& entry : entries) {
          // The entry type is signed, which leaves room for negative values. Rows and entries keep
          // the document's order, so positions carry over.
          out.push_back(json::as_number<std::int16_t>(entry));
        }
      }
      config.vbmap = std::move(map);
    }
  }
  read_capabilities(v, config);
  config.cluster_name = optional_string(v, "clusterName");
  config.cluster_uuid = optional_string(v, "clusterUUID");
  return config;
}
} // namespace tarnwick::core::topology

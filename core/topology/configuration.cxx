#include "core/topology/configuration.hxx"

#include "core/logger/logger.hxx"
#include "core/topology/number_text.hxx"
#include "core/utils/secret_masking.hxx"

#include <array>
#include <stdexcept>
#include <tuple>

#include <fmt/core.h>

namespace tarnwick::core::topology {
namespace {
constexpr const char* log_file = "core/topology/configuration";
} // namespace

namespace {
// The IEEE 802.3 CRC-32 in its reflected form (zlib, PNG): polynomial 0xEDB88320, initial value
// all ones, final complement. CRC-32C (the SSE4.2 instruction) would put keys on other partitions.
constexpr std::array<std::uint32_t, 256>
make_crc32_table() noexcept
{
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1U) : c >> 1U;
    }
    table[i] = c;
  }
  return table;
}

constexpr auto crc32_table = make_crc32_table();

template<typename Byte>
std::uint32_t
crc32(const Byte* data, std::size_t size) noexcept
{
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i) {
    crc = crc32_table[(crc ^ static_cast<std::uint8_t>(data[i])) & 0xFFU] ^ (crc >> 8U);
  }
  return crc ^ 0xFFFFFFFFU;
}

const configuration::port_map&
ports_of(const configuration::port_map& plain, const configuration::port_map& tls, bool is_tls)
{
  return is_tls ? tls : plain;
}
} // namespace

std::optional<std::uint16_t>
configuration::port_map::get(service_type type) const
{
  switch (type) {
    case service_type::kv:
      return key_value;
    case service_type::query:
      return query;
    case service_type::analytics:
      return analytics;
    case service_type::search:
      return search;
    case service_type::views:
      return views;
    case service_type::mgmt:
      return management;
    case service_type::eventing:
      return eventing;
  }
  return std::nullopt;
}

std::uint16_t
configuration::node::port_or(service_type type, bool is_tls, std::uint16_t default_value) const
{
  return ports_of(services_plain, services_tls, is_tls).get(type).value_or(default_value);
}

std::uint16_t
configuration::node::port_or(const std::string& network,
                             service_type type,
                             bool is_tls,
                             std::uint16_t default_value) const
{
  if (network == "default") {
    return port_or(type, is_tls, default_value);
  }
  if (const auto address = alternate_addresses.find(network); address != alternate_addresses.end()) {
    return ports_of(address->second.services_plain, address->second.services_tls, is_tls)
      .get(type)
      .value_or(default_value);
  }
  TW_LOG_AT(log_file,
            __LINE__,
            "tarnwick::core::topology::configuration::node::port_or",
            logger::level::debug,
            R"(requested network "{}" is not found, fallback to "default" port of {} service)",
            utils::masked_value("network", network),
            type);
  return port_or(type, is_tls, default_value);
}

const std::string&
configuration::node::hostname_for(const std::string& network) const
{
  if (network == "default") {
    return hostname;
  }
  if (const auto address = alternate_addresses.find(network); address != alternate_addresses.end()) {
    return address->second.hostname;
  }
  TW_LOG_AT(log_file,
            __LINE__,
            "tarnwick::core::topology::configuration::node::hostname_for",
            logger::level::debug,
            R"(requested network "{}" is not found, fallback to "default" host)",
            utils::masked_value("network", network));
  return hostname;
}

std::optional<std::string>
configuration::node::endpoint(const std::string& network, service_type type, bool is_tls) const
{
  const auto port = port_or(type, is_tls, 0);
  if (port == 0) {
    return std::nullopt;
  }
  return fmt::format("{}:{}", hostname_for(network), port);
}

bool
configuration::operator<(const configuration& other) const
{
  return std::tie(epoch, rev) < std::tie(other.epoch, other.rev);
}

bool
configuration::operator>(const configuration& other) const
{
  return other < *this;
}

bool
configuration::same_revision(const configuration& other) const
{
  return epoch == other.epoch && rev == other.rev;
}

bool
configuration::has_node(const std::string& network,
                        service_type type,
                        bool is_tls,
                        const std::string& hostname,
                        const std::string& port) const
{
  const auto number = detail::read_ul(port, 10);
  if (!number) {
    return false;
  }
  const auto wanted = static_cast<std::uint16_t>(*number);
  for (const auto& n : nodes) {
    if (n.hostname_for(network) == hostname && n.port_or(network, type, is_tls, 0) == wanted) {
      return true;
    }
  }
  return false;
}

std::size_t
configuration::index_for_this_node() const
{
  for (const auto& n : nodes) {
    if (n.this_node) {
      return n.index;
    }
  }
  throw std::runtime_error("no nodes marked as this_node");
}

std::string
configuration::rev_str() const
{
  if (epoch) {
    return fmt::format("{}:{}", *epoch, rev.value_or(0));
  }
  if (rev) {
    return fmt::format("{}", *rev);
  }
  return "(none)";
}

std::string
configuration::select_network(const std::string& bootstrap_hostname) const
{
  for (const auto& n : nodes) {
    if (!n.this_node) {
      continue;
    }
    if (n.hostname == bootstrap_hostname) {
      return "default";
    }
    for (const auto& [network, address] : n.alternate_addresses) {
      if (address.hostname == bootstrap_hostname) {
        return network;
      }
    }
  }
  return "default";
}

std::optional<std::size_t>
configuration::server_by_vbucket(std::uint16_t vbucket, std::size_t index) const
{
  if (!vbmap || vbucket >= vbmap->size()) {
    return std::nullopt;
  }
  const auto& row = (*vbmap)[vbucket];
  if (index >= row.size()) {
    return std::nullopt;
  }
  const auto entry = row[index];
  if (entry < 0 || static_cast<std::size_t>(entry) >= nodes.size()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(entry);
}

namespace {
std::pair<std::uint16_t, std::optional<std::size_t>>
map_hash(const configuration& config, std::uint32_t crc, std::size_t index)
{
  if (!config.vbmap || config.vbmap->empty()) {
    return { 0, std::nullopt };
  }
  const auto partition = (crc >> 16U) & 0x7FFFU;
  const auto vbucket = static_cast<std::uint16_t>(partition % config.vbmap->size());
  return { vbucket, config.server_by_vbucket(vbucket, index) };
}
} // namespace

std::pair<std::uint16_t, std::optional<std::size_t>>
configuration::map_key(std::string_view key, std::size_t index) const
{
  return map_hash(*this, crc32(key.data(), key.size()), index);
}

std::pair<std::uint16_t, std::optional<std::size_t>>
configuration::map_key(const std::vector<std::byte>& key, std::size_t index) const
{
  return map_hash(*this, crc32(key.data(), key.size()), index);
}

bool
configuration::supports_subdoc_read_replica() const
{
  return bucket_capabilities.count(bucket_capability::subdoc_replica_read) > 0;
}

configuration
make_blank_configuration(const std::string& hostname, std::uint16_t plain_port, std::uint16_t tls_port)
{
  configuration result;
  result.id = uuid::random();
  result.epoch = 0;
  result.rev = 0;
  configuration::node n;
  n.this_node = true;
  n.index = 0;
  n.hostname = hostname;
  n.services_plain.key_value = plain_port;
  n.services_tls.key_value = tls_port;
  result.nodes.push_back(std::move(n));
  return result;
}

configuration
make_blank_configuration(const std::vector<std::pair<std::string, std::string>>& endpoints, bool use_tls, bool force)
{
  configuration result;
  result.id = uuid::random();
  result.epoch = 0;
  result.rev = 0;
  result.force = force;
  result.nodes.reserve(endpoints.size());
  for (const auto& [host, port_text] : endpoints) {
    configuration::node n;
    n.index = result.nodes.size();
    n.hostname = host;
    const auto port = static_cast<std::uint16_t>(detail::stol(port_text));
    if (use_tls) {
      n.services_tls.key_value = port;
    } else {
      n.services_plain.key_value = port;
    }
    result.nodes.push_back(std::move(n));
  }
  return result;
}

const std::set<cluster_capability>&
cluster_capabilities_of(const configuration* config)
{
  static const std::set<cluster_capability> none{};
  return config != nullptr ? config->cluster_capabilities : none;
}
} // namespace tarnwick::core::topology

#pragma once

#include "core/topology/capabilities.hxx"
#include "core/topology/service_type.hxx"
#include "core/utils/uuid.hxx"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::core::topology {
// One revision of a cluster's or a bucket's topology. A plain value: every holder keeps and
// guards its own copy.
struct configuration
{
  enum class node_locator_type : std::uint8_t
  {
    unknown = 0,
    vbucket = 1,
    ketama = 2,
  };

  // One optional port per service; an absent port means the service is not offered there.
  struct port_map
  {
    std::optional<std::uint16_t> key_value{};
    std::optional<std::uint16_t> management{};
    std::optional<std::uint16_t> analytics{};
    std::optional<std::uint16_t> search{};
    std::optional<std::uint16_t> views{};
    std::optional<std::uint16_t> query{};
    std::optional<std::uint16_t> eventing{};

    // The port of a service; nothing when absent or when the value is not a known service.
    [[nodiscard]] std::optional<std::uint16_t> get(service_type type) const;
  };

  // The address of a node on one alternate network.
  struct alternate_address
  {
    std::string name{};
    std::string hostname{};
    port_map services_plain{};
    port_map services_tls{};
  };

  struct node
  {
    bool this_node{ false };
    std::size_t index{};
    std::string hostname{};
    port_map services_plain{};
    port_map services_tls{};
    std::map<std::string, alternate_address> alternate_addresses{};
    std::string server_group{};
    std::optional<std::string> app_telemetry_path{};
    std::string node_uuid{};

    // The node's own port for the service (TLS or plain), or the default.
    [[nodiscard]] std::uint16_t port_or(service_type type, bool is_tls, std::uint16_t default_value) const;
    // The port on a network: "default" is the node's own, a known alternate network its own
    // map only, an unknown network falls back to "default" (with a debug line).
    [[nodiscard]] std::uint16_t port_or(const std::string& network,
                                        service_type type,
                                        bool is_tls,
                                        std::uint16_t default_value) const;
    // The host name on a network; an unknown network falls back to "default" (debug line).
    [[nodiscard]] const std::string& hostname_for(const std::string& network) const;
    // "host:port" with the network's host name and the node's own port; nothing without that port.
    [[nodiscard]] std::optional<std::string> endpoint(const std::string& network, service_type type, bool is_tls) const;
  };

  using vbucket_map = std::vector<std::vector<std::int16_t>>;

  std::optional<std::int64_t> epoch{};
  std::optional<std::int64_t> rev{};
  ::tarnwick::core::uuid::uuid_t id{};
  std::optional<std::uint32_t> num_replicas{};
  std::vector<node> nodes{};
  std::optional<std::string> uuid{};
  std::optional<std::string> bucket{};
  std::optional<vbucket_map> vbmap{};
  std::optional<std::uint64_t> collections_manifest_uid{};
  std::set<bucket_capability> bucket_capabilities{};
  std::set<cluster_capability> cluster_capabilities{};
  node_locator_type node_locator{ node_locator_type::unknown };
  std::optional<std::string> cluster_name{};
  std::optional<std::string> cluster_uuid{};
  bool force{ false };

  // Revision order over (epoch, rev); an absent member orders before any present one.
  [[nodiscard]] bool operator<(const configuration& other) const;
  [[nodiscard]] bool operator>(const configuration& other) const;
  // Both revision members equal under the rule above (the maps may still differ otherwise).
  [[nodiscard]] bool same_revision(const configuration& other) const;

  // True when a node answers on the network at that host name and port. The port text is read
  // as strtoul reads it; a text without a number gives false.
  [[nodiscard]] bool has_node(const std::string& network,
                              service_type type,
                              bool is_tls,
                              const std::string& hostname,
                              const std::string& port) const;
  // Index of the first node marked this_node; throws std::runtime_error when none is.
  [[nodiscard]] std::size_t index_for_this_node() const;
  // "epoch:rev", "rev" or "(none)".
  [[nodiscard]] std::string rev_str() const;
  // The network through which the bootstrap host name reaches the cluster; "default" otherwise.
  [[nodiscard]] std::string select_network(const std::string& bootstrap_hostname) const;

  // Node index of a vbucket's copy (column 0 active, then the replicas). Nothing without a map,
  // for a vbucket or column outside the map, a negative entry, or an entry that names no node.
  [[nodiscard]] std::optional<std::size_t> server_by_vbucket(std::uint16_t vbucket, std::size_t index) const;
  // (vbucket, node index) of a key through CRC-32; vbucket 0 and no node without a usable map.
  [[nodiscard]] std::pair<std::uint16_t, std::optional<std::size_t>> map_key(std::string_view key,
                                                                             std::size_t index) const;
  [[nodiscard]] std::pair<std::uint16_t, std::optional<std::size_t>> map_key(const std::vector<std::byte>& key,
                                                                             std::size_t index) const;

  [[nodiscard]] bool supports_subdoc_read_replica() const;
};

// The cluster capabilities of `config`: none before the first configuration (null).
[[nodiscard]] const std::set<cluster_capability>&
cluster_capabilities_of(const configuration* config);

// A one-node map for a server that supplies none: revision 0:0, this node marked.
configuration
make_blank_configuration(const std::string& hostname, std::uint16_t plain_port, std::uint16_t tls_port);

// One node per (host, port text) pair, in order. The port text is read with std::stol, whose
// std::invalid_argument and std::out_of_range escape to the caller.
configuration
make_blank_configuration(const std::vector<std::pair<std::string, std::string>>& endpoints, bool use_tls, bool force);
} // namespace tarnwick::core::topology

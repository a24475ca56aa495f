#pragma once

#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::core::topology {
struct configuration;
} // namespace tarnwick::core::topology

namespace tarnwick::core::utils {
struct connection_string;
} // namespace tarnwick::core::utils

namespace tarnwick::core {
// Where a connection starts from: options, credentials and the bootstrap nodes with a cursor that
// cycles over them. Each holder owns its copy; a copy starts again from the first node.
class origin
{
public:
  // (host name, port as decimal text)
  using node_entry = std::pair<std::string, std::string>;
  using node_list = std::vector<node_entry>;

  origin() = default;
  // The nodes of the parsed connection string (its default port for nodes written without one),
  // shuffled unless the options ask to preserve their order.
  origin(cluster_credentials credentials, const utils::connection_string& connstr);
  origin(cluster_credentials credentials,
         const std::string& hostname,
         const std::string& port,
         cluster_options options);
  origin(cluster_credentials credentials, const std::string& hostname, std::uint16_t port, cluster_options options);
  // Takes `other` over, then replaces its nodes with those of the cluster map.
  origin(origin&& other, const topology::configuration& config);

  // Copies start at the first node, not exhausted, without the connection string text.
  origin(const origin& other);
  origin(origin&& other) noexcept = default;
  // Like the copy constructor, but the target keeps its own connection string text.
  origin& operator=(const origin& other);
  origin& operator=(origin&& other) noexcept = default;
  ~origin() = default;

  // The node under the cursor; a pass that has handed out the last node sets `exhausted`, and
  // the next call starts a new pass. std::out_of_range when the origin has no nodes.
  [[nodiscard]] node_entry next_address();
  [[nodiscard]] bool exhausted() const noexcept;
  void restart() noexcept;

  void set_nodes(node_list nodes);
  // The key-value endpoints of the map's nodes on the options' network, TLS or plain as the
  // options say; nodes without such a port are left out.
  void set_nodes_from_config(const topology::configuration& config);

  [[nodiscard]] const node_list& nodes() const noexcept;
  // "\"host:port\"" per node, in list order.
  [[nodiscard]] std::vector<std::string> quoted_hostnames() const;
  // Compact JSON: {"bootstrap_nodes":[{"hostname":..,"port":..}],"options":{...}}.
  [[nodiscard]] std::string to_json() const;

  [[nodiscard]] cluster_options& options() noexcept;
  [[nodiscard]] const cluster_options& options() const noexcept;
  [[nodiscard]] const cluster_credentials& credentials() const noexcept;
  [[nodiscard]] const std::string& username() const noexcept;
  [[nodiscard]] const std::string& password() const noexcept;
  [[nodiscard]] const std::string& certificate_path() const noexcept;
  [[nodiscard]] const std::string& key_path() const noexcept;
  [[nodiscard]] const std::string& connection_string() const noexcept;

private:
  void shuffle_unless_preserved();

  cluster_options options_{};
  cluster_credentials credentials_{};
  node_list nodes_{};
  std::size_t next_node_{ 0 };
  bool exhausted_{ false };
  std::string connection_string_{};
};
} // namespace tarnwick::core

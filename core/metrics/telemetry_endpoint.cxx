/*
 * Picks the cluster nodes that can take telemetry and puts them in random order.
 */
#include "core/metrics/telemetry_endpoint.hxx"

#include "core/topology/configuration.hxx"

#include <random>
#include <utility>

namespace tarnwick::core {
namespace {
// For each i, swaps entry i with a random one from 0 to i. Three endpoints get 2 * 3 = 6 equally
// likely outcomes, one per order; lists of zero or one stay as they are. Skipping j == i avoids
// swapping an entry with itself.
void
shuffle(std::vector<telemetry_endpoint>& endpoints, std::mt19937& engine)
{
  for (std::size_t i = 1; i < endpoints.size(); ++i) {
    std::uniform_int_distribution<std::size_t> pick{ 0, i };
    if (const auto j = pick(engine); j != i) {
      std::swap(endpoints[i], endpoints[j]);
    }
  }
}
} // namespace

std::vector<telemetry_endpoint>
collect_telemetry_endpoints(const topology::configuration& config, bool use_tls, const std::string& network)
{
  std::vector<telemetry_endpoint> endpoints;
  for (const auto& node : config.nodes) {
    if (!node.app_telemetry_path || node.node_uuid.empty()) {
      continue;
    }
    // Zero is the fallback for a node with no management port on this network, so such a node is
    // left out.
    const auto port = node.port_or(network, service_type::mgmt, use_tls, 0);
    if (port == 0) {
      continue;
    }
    endpoints.push_back({ node.hostname_for(network), std::to_string(port), *node.app_telemetry_path, node.node_uuid });
  }
  thread_local std::mt19937 engine{ std::random_device{}() };
  shuffle(endpoints, engine);
  return endpoints;
}

void
shuffle_telemetry_endpoints(std::vector<telemetry_endpoint>& endpoints)
{
  thread_local std::mt19937 engine{ std::random_device{}() };
  shuffle(endpoints, engine);
}
} // namespace tarnwick::core

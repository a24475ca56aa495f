#pragma once

#include <string>
#include <vector>

namespace tarnwick::core {
namespace topology {
struct configuration;
} // namespace topology

// One collector endpoint of the app telemetry reporter.
struct telemetry_endpoint
{
  std::string hostname{};
  // decimal text
  std::string port{};
  // the request target of the upgrade
  std::string path{};
  // empty for an endpoint given in the options
  std::string node_uuid{};
};

// The collectors of a cluster map: every node with a telemetry path, a node uuid and a management
// port on the network, in random order.
[[nodiscard]] std::vector<telemetry_endpoint>
collect_telemetry_endpoints(const topology::configuration& config, bool use_tls, const std::string& network);

// Shuffles uniformly with a per-thread engine seeded once from the random device.
void
shuffle_telemetry_endpoints(std::vector<telemetry_endpoint>& endpoints);
} // namespace tarnwick::core

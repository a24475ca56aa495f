#include "core/protocol/parse_config.hxx"

#include "core/topology/configuration_json.hxx"
#include "core/utils/json.hxx"

#include <algorithm>

namespace tarnwick::core::protocol {
topology::configuration
parse_config(std::string_view text, std::string_view peer_address, std::uint16_t peer_port)
{
  auto config = topology::configuration_from_json(utils::json::parse_json_text(text));
  for (auto& node : config.nodes) {
    if (node.hostname == "$HOST") {
      node.hostname = std::string{ peer_address };
    }
  }
  if (std::any_of(config.nodes.begin(), config.nodes.end(), [](const auto& node) { return node.this_node; })) {
    return config;
  }
  for (auto& node : config.nodes) {
    if (node.hostname == peer_address && (node.port_or(service_type::kv, false, 0) == peer_port ||
                                          node.port_or(service_type::kv, true, 0) == peer_port)) {
      node.this_node = true;
      break;
    }
  }
  return config;
}
} // namespace tarnwick::core::protocol

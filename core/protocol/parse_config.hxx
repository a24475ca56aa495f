#pragma once

#include "core/topology/configuration.hxx"

#include <cstdint>
#include <string_view>

namespace tarnwick::core::protocol {
// Reads cluster-map text received from the node at (peer address, peer port): "$HOST" host names
// become the peer address, and unless the server marked a node as this node, the first node at
// that address whose plain or TLS key-value port is the peer port is marked. Throws the JSON
// layer's parse_error for text that is not JSON, and what the configuration reader throws for
// JSON that is no cluster map.
[[nodiscard]] topology::configuration
parse_config(std::string_view text, std::string_view peer_address, std::uint16_t peer_port);
} // namespace tarnwick::core::protocol

#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::core {
struct cluster_options;
class query_cache;
} // namespace tarnwick::core

namespace tarnwick::core::io {
// What a session hands to request encoders and response decoders. The two referenced objects
// belong to the session manager, which outlives its sessions. The cluster configuration is not
// here: the manager replaces it while sessions live, so a command takes the snapshot that stood
// when it was dispatched (http_command_context).
struct http_context
{
  const cluster_options& options;
  query_cache& cache;
  std::string hostname{};
  std::uint16_t port{ 0 };
};
} // namespace tarnwick::core::io

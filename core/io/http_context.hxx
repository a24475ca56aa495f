#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::core {
struct cluster_options;
class query_cache;
namespace topology {
struct configuration;
} // namespace topology
} // namespace tarnwick::core

namespace tarnwick::core::io {
// What a session hands to request encoders and response decoders. The three referenced objects
// belong to the session manager, which outlives its sessions.
struct http_context
{
  const topology::configuration& config;
  const cluster_options& options;
  query_cache& cache;
  std::string hostname{};
  std::uint16_t port{ 0 };
};
} // namespace tarnwick::core::io

#pragma once

#include "core/topology/service_type.hxx"

#include <chrono>
#include <map>
#include <string>

namespace tarnwick::core {
// One request through the HTTP component, as the Quellar client fills it.
struct http_request
{
  service_type type{ service_type::kv };
  std::string method{};
  // preferred node, "host:port" as the cluster map names it; empty: any node
  std::string endpoint{};
  // written unchanged
  std::string path{};
  // per-request credentials; both empty: the cluster's credentials
  std::string username{};
  std::string password{};
  std::string body{};
  // written in name order; the component adds "client-context-id"
  std::map<std::string, std::string> headers{};
  std::string client_context_id{};
  // the request changes nothing on the server: a timeout is then unambiguous
  bool is_read_only{ false };
  // from dispatch until the response (its status and headers, for a streamed request)
  std::chrono::milliseconds timeout{ 0 };
  // node, "host:port", that the check-out should avoid when it is free to choose
  std::string endpoint_to_avoid{};
};
} // namespace tarnwick::core

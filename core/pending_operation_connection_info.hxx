#pragma once

#include <string>

namespace tarnwick::core {
// Where an HTTP operation was sent: the remote and local addresses of the connection that carried
// it ("host:port", "[v6]:port") and the node's host name and port as the cluster map names it.
class pending_operation_connection_info
{
public:
  virtual ~pending_operation_connection_info() = default;

  [[nodiscard]] virtual std::string dispatched_to() const = 0;
  [[nodiscard]] virtual std::string dispatched_to_host() const = 0;
  [[nodiscard]] virtual std::string dispatched_from() const = 0;

protected:
  pending_operation_connection_info() = default;
  pending_operation_connection_info(const pending_operation_connection_info&) = default;
  pending_operation_connection_info& operator=(const pending_operation_connection_info&) = default;
};
} // namespace tarnwick::core

#pragma once

#include <memory>
#include <string>
#include <system_error>

namespace tarnwick::core {
namespace io {
class stream_impl;
} // namespace io
struct telemetry_endpoint;

// What the app telemetry dialer and WebSocket session tell the reporter about their connection.
class connection_state_listener
{
public:
  virtual ~connection_state_listener() = default;
  virtual void on_connection_pending(const std::string& hostname) = 0;
  // The stream is connected; it is handed over.
  virtual void on_connected(const telemetry_endpoint& endpoint, std::unique_ptr<io::stream_impl> stream) = 0;
  virtual void on_websocket_open() = 0;
  virtual void on_error(const std::string& hostname, std::error_code ec, const std::string& message) = 0;

protected:
  connection_state_listener() = default;
  connection_state_listener(const connection_state_listener&) = default;
  connection_state_listener& operator=(const connection_state_listener&) = default;
};
} // namespace tarnwick::core

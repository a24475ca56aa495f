#pragma once

#include "core/cluster_options.hxx"
#include "core/metrics/telemetry_endpoint.hxx"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <memory>
#include <string>
#include <system_error>

namespace tarnwick::core {
namespace io {
class stream_impl;
} // namespace io
class connection_state_listener;

// Resolves one collector endpoint and connects to its addresses in turn, each within the connect
// deadline, and tells the listener the one outcome: the connected stream or the error. All its
// steps run on its own strand.
class telemetry_dialer : public std::enable_shared_from_this<telemetry_dialer>
{
public:
  telemetry_dialer(telemetry_endpoint endpoint,
                   cluster_options options,
                   asio::io_context& ctx,
                   asio::ssl::context& tls,
                   std::shared_ptr<connection_state_listener> listener);
  ~telemetry_dialer();
  telemetry_dialer(const telemetry_dialer&) = delete;
  telemetry_dialer& operator=(const telemetry_dialer&) = delete;
  telemetry_dialer(telemetry_dialer&&) = delete;
  telemetry_dialer& operator=(telemetry_dialer&&) = delete;

  void resolve_address();
  // Cancels everything; the listener hears operation aborted unless it heard an outcome already.
  void stop();

private:
  void on_resolve(std::error_code ec, const asio::ip::tcp::resolver::results_type& results);
  void connect_socket();
  void reconnect_socket(std::error_code ec, const std::string& message);
  void fail(std::error_code ec, const std::string& message);

  telemetry_endpoint endpoint_;
  cluster_options options_;
  asio::io_context& ctx_;
  asio::ssl::context& tls_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer resolve_deadline_;
  asio::steady_timer connect_deadline_;
  asio::ip::tcp::resolver resolver_;
  std::shared_ptr<connection_state_listener> listener_;
  std::error_code last_error_{};
  std::unique_ptr<io::stream_impl> stream_{};
  asio::ip::tcp::resolver::results_type addresses_{};
  asio::ip::tcp::resolver::results_type::const_iterator next_address_{};
  // counts the connect attempts, so that a late completion of an abandoned one is dropped
  std::uint64_t attempt_{ 0 };
  bool stopped_{ false };
};
} // namespace tarnwick::core

#pragma once

#include <asio/ip/tcp.hpp>

#include <string>

namespace tarnwick::core::io {
// The endpoint texts and the log prefix of a session.
class http_session_info
{
public:
  // Before the connection exists: "[client/session]", any-address endpoints, empty texts.
  http_session_info(const std::string& client_id, const std::string& session_id);
  // Once connected: "host:port" texts ("[v6]:port" for IPv6) and "[client/session] <addr:port>".
  http_session_info(const std::string& client_id,
                    const std::string& session_id,
                    asio::ip::tcp::endpoint local_endpoint,
                    asio::ip::tcp::endpoint remote_endpoint);

  [[nodiscard]] const std::string& log_prefix() const noexcept { return log_prefix_; }
  [[nodiscard]] const asio::ip::tcp::endpoint& remote_endpoint() const noexcept { return remote_endpoint_; }
  [[nodiscard]] const std::string& remote_address() const noexcept { return remote_address_; }
  [[nodiscard]] const asio::ip::tcp::endpoint& local_endpoint() const noexcept { return local_endpoint_; }
  [[nodiscard]] const std::string& local_address() const noexcept { return local_address_; }

private:
  std::string log_prefix_{};
  asio::ip::tcp::endpoint remote_endpoint_{};
  std::string remote_address_{};
  asio::ip::tcp::endpoint local_endpoint_{};
  std::string local_address_{};
};
} // namespace tarnwick::core::io

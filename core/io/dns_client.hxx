#pragma once

// SRV lookups of one name at one nameserver: one datagram first, then at most one TCP connection
// when the datagram attempt fails, runs out of its half of the time or comes back truncated.

#include "core/io/dns_config.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core::io::dns {
struct srv_target
{
  std::string hostname{};
  std::uint16_t port{ 0 };
};

struct dns_srv_response
{
  std::error_code ec{};
  std::vector<srv_target> targets{};
};

using dns_srv_handler = utils::movable_function<void(dns_srv_response&&)>;

// One lookup in flight. Every pending operation holds a reference, so the command lives until its
// last completion has run; the handler is called exactly once.
class dns_srv_command : public std::enable_shared_from_this<dns_srv_command>
{
public:
  dns_srv_command(asio::io_context& ctx,
                  const std::string& name,
                  const std::string& service,
                  const asio::ip::address& address,
                  std::uint16_t port,
                  dns_srv_handler handler);

  // Starts the lookup and returns; failures reach the handler, never an exception.
  void execute(std::chrono::milliseconds total_timeout, std::chrono::milliseconds udp_timeout);

  // Starts the TCP attempt, once per command whoever asks.
  void retry_with_tcp();

private:
  void do_udp_receive();
  void on_udp_send(std::error_code ec, std::size_t bytes_sent);
  void on_udp_receive(std::error_code ec, std::size_t bytes_received);
  void on_udp_deadline(std::error_code ec);
  void on_total_deadline(std::error_code ec);
  void on_tcp_connect(std::error_code ec);
  void on_tcp_write(std::error_code ec, std::size_t bytes_sent);
  void on_tcp_length(std::error_code ec, std::size_t bytes_received);
  void on_tcp_body(std::error_code ec, std::size_t bytes_received);
  void deliver(std::error_code ec, std::vector<srv_target> targets = {});
  [[nodiscard]] std::string address_text() const;

  asio::steady_timer total_deadline_;
  asio::steady_timer udp_deadline_;
  asio::ip::udp::socket udp_socket_;
  asio::ip::udp::endpoint udp_sender_{ asio::ip::address_v4::any(), 0 };
  asio::ip::tcp::socket tcp_socket_;
  asio::ip::tcp::endpoint nameserver_endpoint_;
  dns_srv_handler handler_;
  std::uint16_t id_{ 0 };
  std::vector<std::byte> send_buffer_{};
  std::uint8_t tcp_length_[2]{};
  std::vector<std::byte> receive_buffer_{};
  std::atomic_bool retrying_with_tcp_{ false };
  bool delivered_{ false };
};

class dns_client
{
public:
  explicit dns_client(asio::io_context& ctx);

  // Calls the handler inside this call when the nameserver is empty (no error, no targets), when
  // DNS cannot carry the name (a dns_name_error), when the nameserver is not an IP address (invalid
  // argument) or its UDP socket cannot be opened; else on the context's thread.
  void lookup_srv(const std::string& name,
                  const std::string& service,
                  const dns_config& config,
                  dns_srv_handler&& handler);

private:
  asio::io_context& ctx_;
};
} // namespace tarnwick::core::io::dns

#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::bench {
// A second reference for the HTTP session manager: the same exchanges as bare_http_loop, written
// with asio as plainly as it goes (one io_context run by the caller's thread, no strand, one
// async_write and async_read_some chain a connection, the reply counted by its length, TLS
// through asio's stream). What the session costs beyond it is the session's own; what this costs
// beyond bare_http_loop is asio's.
class bare_asio_http_loop
{
public:
  bare_asio_http_loop(std::uint16_t port,
                      bool tls,
                      std::size_t connections,
                      std::string request,
                      std::size_t reply_size);
  ~bare_asio_http_loop();
  bare_asio_http_loop(const bare_asio_http_loop&) = delete;
  bare_asio_http_loop& operator=(const bare_asio_http_loop&) = delete;

  // Runs exchanges until `total` replies are in and returns how many; 0 when a connection broke.
  [[nodiscard]] std::int64_t run(std::int64_t total);

private:
  struct connection
  {
    asio::ip::tcp::socket plain;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> secure{};
    std::array<char, 16384> buffer{};
    std::size_t received{ 0 };

    explicit connection(asio::io_context& ctx)
      : plain{ ctx }
    {
    }
  };

  void start(connection& c);
  void read(connection& c);
  void done(connection& c, bool failed);

  asio::io_context ctx_{ 1 };
  asio::ssl::context tls_{ asio::ssl::context::tls_client };
  std::string request_;
  std::size_t reply_size_;
  std::vector<std::unique_ptr<connection>> connections_{};
  std::int64_t issued_{ 0 };
  std::int64_t completed_{ 0 };
  std::int64_t total_{ 0 };
  bool failed_{ false };
};
} // namespace tarnwick::bench

#pragma once

#include "bench/support/nonblocking_stream.hxx"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::bench {
// The reference for the HTTP session manager: `connections` keep-alive connections, plain or
// TLS, driven by one epoll thread (the caller's); each connection writes one request and reads
// one reply, then writes the next.
class bare_http_loop
{
public:
  // `reply_size` is the length of the server's fixed reply: a reply is complete once that many
  // bytes are in.
  bare_http_loop(std::uint16_t port, bool tls, std::size_t connections, std::string request, std::size_t reply_size);
  ~bare_http_loop();
  bare_http_loop(const bare_http_loop&) = delete;
  bare_http_loop& operator=(const bare_http_loop&) = delete;

  // Runs exchanges until `total` replies are in and returns how many; 0 when a connection broke.
  [[nodiscard]] std::int64_t run(std::int64_t total);

private:
  struct connection
  {
    std::unique_ptr<nonblocking_stream> stream;
    std::size_t received{ 0 };
  };

  bool send_request(connection& c);

  std::string request_;
  std::size_t reply_size_;
  SSL_CTX* tls_{ nullptr };
  int epoll_{ -1 };
  std::vector<connection> connections_{};
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(16 * 1024);
};
} // namespace tarnwick::bench

#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

namespace tarnwick::bench {
enum class server_protocol
{
  // answers a key-value session's bootstrap and NOOPs
  key_value,
  // answers every HTTP request head with a fixed keep-alive reply
  http,
  https,
};

// A small single-threaded epoll server on 127.0.0.1 (ephemeral port) that answers from memory,
// cheap enough that the client measured against it is what limits. It runs on its own thread,
// whose CPU clock a measurement can leave out.
class native_server
{
public:
  explicit native_server(server_protocol protocol);
  ~native_server();
  native_server(const native_server&) = delete;
  native_server& operator=(const native_server&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const clockid_t* thread_clock() const;

private:
  struct loop;
  std::unique_ptr<loop> loop_;
};

// The reply the HTTP server gives to every request.
inline constexpr char http_canned_reply[] =
  "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\nconnection: keep-alive\r\n\r\n{}";
inline constexpr std::size_t http_canned_reply_size = sizeof(http_canned_reply) - 1;
} // namespace tarnwick::bench

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::bench {
enum class server_protocol
{
  // answers a key-value session's bootstrap, NOOPs, GETs (one document for every key), UPSERTs
  // (stored nowhere) and the default collection's id
  key_value,
  // answers every HTTP request head with a fixed keep-alive reply
  http,
  https,
};

// What a server answers beyond its defaults.
struct native_server_content
{
  // HTTP: the whole reply to every request; empty for http_canned_reply
  std::string http_reply{};
  // key-value: the analytics port the cluster map names beside the server's own, 0 for none
  std::uint16_t analytics_port{ 0 };
  // key-value: the JSON value of every document; empty for default_document
  std::string document{};
};

// A small epoll server on 127.0.0.1 (ephemeral port) that answers from memory, cheap enough that
// the client measured against it is what limits. Each of its `threads` runs one single-threaded
// epoll loop; connections are spread over them in turn, so a few loops keep up with a bare loop
// on loopback, where each side pays for half the kernel's work. A measurement leaves their CPU
// time out.
class native_server
{
public:
  explicit native_server(server_protocol protocol, std::size_t threads = 4, native_server_content content = {});
  ~native_server();
  native_server(const native_server&) = delete;
  native_server& operator=(const native_server&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // CPU time the server's threads have used so far
  [[nodiscard]] std::int64_t cpu_ns() const;

private:
  struct settings;
  struct loop;
  std::unique_ptr<settings> settings_;
  int listener_{ -1 };
  std::uint16_t port_{ 0 };
  std::vector<std::unique_ptr<loop>> loops_{};
};

// The value a GET answers unless the server is given its own: 100 bytes of JSON.
inline constexpr char default_document[] =
  R"({"name":"bench document","kind":"fixed","size":100,"tags":["a","b","c"],"padding":"xxxxxxxxxxxxxxx"})";
static_assert(sizeof(default_document) - 1 == 100);

// The reply the HTTP server gives to every request unless it is given its own.
inline constexpr char http_canned_reply[] =
  "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\nconnection: keep-alive\r\n\r\n{}";
inline constexpr std::size_t http_canned_reply_size = sizeof(http_canned_reply) - 1;
} // namespace tarnwick::bench

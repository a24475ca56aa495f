#pragma once

// A key-value server for one test on 127.0.0.1 (ephemeral port) that answers by a script: for
// every complete frame a client sends, the script returns the bytes to write back (none, one
// frame, several, or anything else). It keeps what it received per connection and sees the
// client close.

#include "mcbp_frame_builder.hxx"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::test {
class scripted_kv_server
{
public:
  // One frame as the client sent it.
  struct frame
  {
    // order of acceptance, from 0
    std::size_t connection{ 0 };
    std::uint8_t magic{ 0 };
    std::uint8_t opcode{ 0 };
    std::uint32_t opaque{ 0 };
    bytes key{};
    bytes value{};
  };
  using script = std::function<bytes(const frame&)>;

  explicit scripted_kv_server(script answer);
  ~scripted_kv_server();
  scripted_kv_server(const scripted_kv_server&) = delete;
  scripted_kv_server& operator=(const scripted_kv_server&) = delete;
  scripted_kv_server(scripted_kv_server&&) = delete;
  scripted_kv_server& operator=(scripted_kv_server&&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::size_t connections() const;
  [[nodiscard]] std::vector<frame> received() const;
  // Waits until the client has closed connection `index`.
  [[nodiscard]] bool wait_closed(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // A response to `request` (magic 0x81, or 0x18 with a server-duration entry as framing extras).
  [[nodiscard]] static bytes reply(const frame& request,
                                   std::uint16_t status,
                                   bytes value = {},
                                   bool alt_magic = false,
                                   std::uint8_t datatype = 0);

private:
  class connection;

  void accept();
  void record(frame received);
  void closed(std::size_t index);

  script script_;
  asio::io_context ctx_{};
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_{ 0 };
  mutable std::mutex mutex_{};
  mutable std::condition_variable changed_{};
  std::vector<frame> received_{};
  std::vector<bool> closed_{};
  std::thread thread_{};
};
} // namespace tarnwick::test

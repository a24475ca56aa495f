#pragma once

#include "core/cluster_credentials.hxx"
#include "core/metrics/telemetry_endpoint.hxx"
#include "core/metrics/websocket_codec.hxx"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core {
namespace io {
class stream_impl;
} // namespace io
class app_telemetry_meter;
class connection_state_listener;

// The WebSocket connection to one collector over a connected stream: the upgrade (answered
// within the handshake deadline), the meter's report for every request, pongs for pings, and a
// ping of its own every interval that must be answered within the timeout. Its first failure
// ends it and reaches the listener once; a stop ends it silently. Everything but `start` and
// `stop` runs on the stream's strand.
class websocket_session final
  : public websocket_callbacks
  , public std::enable_shared_from_this<websocket_session>
{
public:
  struct timing
  {
    std::chrono::milliseconds ping_interval{ 30'000 };
    std::chrono::milliseconds ping_timeout{ 2'000 };
    // from the first byte written until the upgrade is accepted
    std::chrono::milliseconds handshake_timeout{ 2'000 };
  };

  websocket_session(asio::io_context& ctx,
                    telemetry_endpoint endpoint,
                    cluster_credentials credentials,
                    std::unique_ptr<io::stream_impl> stream,
                    std::shared_ptr<app_telemetry_meter> meter,
                    std::shared_ptr<connection_state_listener> listener,
                    timing times);
  ~websocket_session() override;
  websocket_session(const websocket_session&) = delete;
  websocket_session& operator=(const websocket_session&) = delete;
  websocket_session(websocket_session&&) = delete;
  websocket_session& operator=(websocket_session&&) = delete;

  // Sends the upgrade request.
  void start();
  void stop();

  // The upgrade request as it is sent.
  [[nodiscard]] static std::string handshake_request(const telemetry_endpoint& endpoint,
                                                     const cluster_credentials& credentials,
                                                     const std::string& key);

  void on_text(websocket_codec& codec, websocket_payload payload) override;
  void on_binary(websocket_codec& codec, websocket_payload payload) override;
  void on_ping(websocket_codec& codec, websocket_payload payload) override;
  void on_pong(websocket_codec& codec, websocket_payload payload) override;
  void on_close(websocket_codec& codec, websocket_payload payload) override;
  void on_open(websocket_codec& codec) override;
  void on_error(websocket_codec& codec, const std::string& message) override;

private:
  void fail(std::error_code ec, const std::string& message);
  void halt();
  // False when the queue is full.
  [[nodiscard]] bool enqueue(std::vector<std::byte> bytes);
  // Queues and writes a frame; ends the session when the queue is full.
  void send(std::vector<std::byte> frame);
  void do_write();
  void write_step();
  void handle_write(std::error_code ec, std::size_t bytes_written);
  void do_read();
  void handle_read(std::error_code ec, std::size_t bytes_read);
  void send_ping();
  [[nodiscard]] std::string log_fields(websocket_payload payload) const;

  telemetry_endpoint endpoint_;
  cluster_credentials credentials_;
  std::unique_ptr<io::stream_impl> stream_;
  std::shared_ptr<app_telemetry_meter> meter_;
  std::shared_ptr<connection_state_listener> listener_;
  websocket_codec codec_;
  asio::steady_timer ping_timer_;
  asio::steady_timer ping_timeout_timer_;
  asio::steady_timer handshake_timer_;
  timing times_;
  std::atomic_bool running_{ false };
  std::deque<std::vector<std::byte>> output_{};
  std::size_t queued_bytes_{ 0 };
  std::mutex output_mutex_{};
  std::atomic_bool writing_{ false };
  std::array<std::byte, 1024> read_buffer_{};
  std::atomic_bool reading_{ false };
  bool open_{ false };
  // a ping went out and its pong has not come back yet
  bool awaiting_pong_{ false };
};
} // namespace tarnwick::core

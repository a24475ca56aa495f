#include "core/metrics/websocket_session.hxx"

#include "core/crypto/base64.hxx"
#include "core/error_codes.hxx"
#include "core/io/stream_impl.hxx"
#include "core/logger/logger.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/metrics/connection_state_listener.hxx"
#include "core/utils/json.hxx"
#include "core/utils/secret_masking.hxx"

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tarnwick::core {
namespace {
constexpr std::byte report_request{ 0x00 };
// Unsent output beyond this ends the session: pings and report requests are answered only as
// fast as the collector reads the answers.
constexpr std::size_t max_queued_bytes = 4 * 1024 * 1024;
} // namespace

// The session's timers and I/O run on its stream's strand, so the context itself is not kept.
websocket_session::websocket_session(asio::io_context& /* ctx */,
                                     telemetry_endpoint endpoint,
                                     cluster_credentials credentials,
                                     std::unique_ptr<io::stream_impl> stream,
                                     std::shared_ptr<app_telemetry_meter> meter,
                                     std::shared_ptr<connection_state_listener> listener,
                                     timing times)
  : endpoint_{ std::move(endpoint) }
  , credentials_{ std::move(credentials) }
  , stream_{ std::move(stream) }
  , meter_{ std::move(meter) }
  , listener_{ std::move(listener) }
  , codec_{ *this }
  , ping_timer_{ stream_->strand() }
  , ping_timeout_timer_{ stream_->strand() }
  , handshake_timer_{ stream_->strand() }
  , times_{ times }
{
}

websocket_session::~websocket_session() = default;

std::string
websocket_session::handshake_request(const telemetry_endpoint& endpoint,
                                     const cluster_credentials& credentials,
                                     const std::string& key)
{
  const auto authorization = base64::encode(fmt::format("{}:{}", credentials.username, credentials.password));
  // an IPv6 literal is bracketed, or its colons could not be told from the port's
  const auto& host = endpoint.hostname;
  const bool bracket = host.find(':') != std::string::npos && host.front() != '[';
  return fmt::format("GET {} HTTP/1.1\r\nAuthorization: Basic {}\r\nUpgrade: websocket\r\nConnection: "
                     "Upgrade\r\nHost: {}{}{}:{}\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: {}\r\n\r\n",
                     endpoint.path.empty() ? "/" : endpoint.path,
                     authorization,
                     bracket ? "[" : "",
                     host,
                     bracket ? "]" : "",
                     endpoint.port,
                     key);
}

void
websocket_session::start()
{
  running_ = true;
  const auto request = handshake_request(endpoint_, credentials_, codec_.key());
  const auto* begin = reinterpret_cast<const std::byte*>(request.data());
  // the queue is empty: the request always fits
  static_cast<void>(enqueue({ begin, begin + request.size() }));
  asio::post(stream_->strand(), [self = shared_from_this()]() {
    // a collector that takes the connection but never answers the upgrade is given up on
    self->handshake_timer_.expires_after(self->times_.handshake_timeout);
    self->handshake_timer_.async_wait([weak = self->weak_from_this()](std::error_code ec) {
      auto me = weak.lock();
      if (!me || ec == asio::error::operation_aborted || !me->running_ || me->open_) {
        return;
      }
      TW_LOG_DEBUG("app telemetry websocket did not answer the upgrade in time.  {}",
                   utils::json::json_to_text(utils::json::value{
                     { "handshake_timeout", fmt::format("{}ms", me->times_.handshake_timeout.count()) },
                     { "hostname", utils::masked_url(me->endpoint_.hostname) } }));
      me->fail(errc::common::unambiguous_timeout, "server did not answer the upgrade in time");
    });
  });
  do_write();
}

void
websocket_session::stop()
{
  running_ = false;
  asio::post(stream_->strand(), [self = shared_from_this()]() { self->halt(); });
  stream_->close([](std::error_code /* ec */) {});
}

void
websocket_session::halt()
{
  ping_timer_.cancel();
  ping_timeout_timer_.cancel();
  handshake_timer_.cancel();
}

void
websocket_session::fail(std::error_code ec, const std::string& message)
{
  running_ = false;
  halt();
  stream_->close([](std::error_code /* ec */) {});
  if (auto listener = std::move(listener_); listener) {
    listener_.reset();
    listener->on_error(endpoint_.hostname, ec, message);
  }
}

bool
websocket_session::enqueue(std::vector<std::byte> bytes)
{
  const std::scoped_lock lock(output_mutex_);
  if (!output_.empty() && queued_bytes_ + bytes.size() > max_queued_bytes) {
    return false;
  }
  queued_bytes_ += bytes.size();
  output_.push_back(std::move(bytes));
  return true;
}

void
websocket_session::send(std::vector<std::byte> frame)
{
  if (!enqueue(std::move(frame))) {
    // a collector that keeps asking but never reads the answers
    TW_LOG_WARNING(
      "app telemetry output queue is full.  {}",
      utils::json::json_to_text(utils::json::value{ { "hostname", utils::masked_url(endpoint_.hostname) } }));
    fail(std::make_error_code(std::errc::no_buffer_space), "app telemetry output queue is full");
    return;
  }
  do_write();
}

void
websocket_session::do_write()
{
  if (!running_) {
    return;
  }
  if (writing_.exchange(true)) {
    return;
  }
  asio::post(stream_->strand(), [self = shared_from_this()]() { self->write_step(); });
}

void
websocket_session::write_step()
{
  std::vector<std::vector<std::byte>> messages;
  {
    const std::scoped_lock lock(output_mutex_);
    if (output_.empty()) {
      // cleared under the lock, so a message queued meanwhile starts the next write itself
      writing_ = false;
      return;
    }
    while (!output_.empty()) {
      messages.push_back(std::move(output_.front()));
      output_.pop_front();
    }
    queued_bytes_ = 0;
  }
  auto owned = std::make_shared<std::vector<std::vector<std::byte>>>(std::move(messages));
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(owned->size());
  for (const auto& message : *owned) {
    buffers.emplace_back(asio::buffer(message));
  }
  stream_->async_write(std::move(buffers),
                       [self = shared_from_this(), owned](std::error_code ec, std::size_t bytes_written) {
                         self->handle_write(ec, bytes_written);
                       });
  if (running_ && !reading_.exchange(true)) {
    do_read();
  }
}

void
websocket_session::handle_write(std::error_code ec, std::size_t /* bytes_written */)
{
  if (ec == asio::error::operation_aborted || !running_) {
    return;
  }
  if (ec) {
    TW_LOG_DEBUG("unable to write to app telemetry socket.  {}",
                 utils::json::json_to_text(utils::json::value{
                   { "message", ec.message() }, { "hostname", utils::masked_url(endpoint_.hostname) } }));
    fail(ec, "failed to write to app telemetry socket");
    return;
  }
  bool more = false;
  {
    const std::scoped_lock lock(output_mutex_);
    more = !output_.empty();
    if (!more) {
      writing_ = false;
    }
  }
  if (more) {
    asio::post(stream_->strand(), [self = shared_from_this()]() { self->write_step(); });
  }
}

void
websocket_session::do_read()
{
  stream_->async_read_some(
    asio::buffer(read_buffer_),
    [self = shared_from_this()](std::error_code ec, std::size_t bytes_read) { self->handle_read(ec, bytes_read); });
}

void
websocket_session::handle_read(std::error_code ec, std::size_t bytes_read)
{
  if (ec == asio::error::operation_aborted || !running_) {
    return;
  }
  if (ec) {
    TW_LOG_DEBUG("unable to read from app telemetry socket.  {}",
                 utils::json::json_to_text(utils::json::value{
                   { "message", ec.message() }, { "hostname", utils::masked_url(endpoint_.hostname) } }));
    fail(ec, "unable to read from the app telemetry socket");
    return;
  }
  codec_.feed(read_buffer_.data(), bytes_read);
  if (running_) {
    do_read();
  }
}

std::string
websocket_session::log_fields(websocket_payload payload) const
{
  return utils::json::json_to_text(utils::json::value{ { "payload", base64::encode(payload.data, payload.size) },
                                                       { "hostname", utils::masked_url(endpoint_.hostname) } });
}

void
websocket_session::on_open(websocket_codec& /* codec */)
{
  open_ = true;
  handshake_timer_.cancel();
  if (listener_) {
    listener_->on_websocket_open();
  }
  send_ping();
}

void
websocket_session::on_binary(websocket_codec& /* codec */, websocket_payload payload)
{
  if (payload.empty()) {
    TW_LOG_WARNING("binary message have to be at least a byte.  {}", log_fields(payload));
    fail(errc::network::protocol_error, "the paload is too small");
    return;
  }
  if (payload.data[0] != report_request) {
    TW_LOG_WARNING("binary message has unknown opcode.  {}", log_fields(payload));
    fail(errc::network::protocol_error, fmt::format("invalid opcode: {}", std::to_integer<unsigned>(payload.data[0])));
    return;
  }
  std::vector<std::byte> reply{ report_request };
  meter_->generate_report(reply);
  send(websocket_codec::encode_binary(reply));
}

void
websocket_session::on_text(websocket_codec& /* codec */, websocket_payload payload)
{
  TW_LOG_WARNING("text messages are not supported.  {}", log_fields(payload));
  fail(errc::network::protocol_error, "unsupported frame: text");
}

void
websocket_session::on_ping(websocket_codec& /* codec */, websocket_payload payload)
{
  send(websocket_codec::encode_pong(payload));
}

void
websocket_session::on_pong(websocket_codec& /* codec */, websocket_payload /* payload */)
{
  awaiting_pong_ = false;
  ping_timeout_timer_.cancel();
}

void
websocket_session::on_close(websocket_codec& /* codec */, websocket_payload payload)
{
  TW_LOG_DEBUG("remote peer closed WebSocket.  {}", log_fields(payload));
  fail({}, "server sent close message");
}

void
websocket_session::on_error(websocket_codec& /* codec */, const std::string& message)
{
  TW_LOG_WARNING("error from WebSocket codec.  {}",
                 utils::json::json_to_text(utils::json::value{
                   { "message", message }, { "hostname", utils::masked_url(endpoint_.hostname) } }));
  fail(errc::network::protocol_error, fmt::format("websocket error: {}", message));
}

void
websocket_session::send_ping()
{
  if (!running_) {
    return;
  }
  send(websocket_codec::encode_ping({}));
  // The deadline of the oldest unanswered ping stands: re-arming it with every ping would never
  // let it pass when the interval is shorter than the timeout.
  if (!awaiting_pong_) {
    awaiting_pong_ = true;
    ping_timeout_timer_.expires_after(times_.ping_timeout);
    ping_timeout_timer_.async_wait([weak = weak_from_this()](std::error_code ec) {
      auto me = weak.lock();
      if (!me || ec == asio::error::operation_aborted || !me->running_ || !me->awaiting_pong_) {
        return;
      }
      TW_LOG_DEBUG("app telemetry websocket did not respond in time for ping request.  {}",
                   utils::json::json_to_text(
                     utils::json::value{ { "ping_interval", fmt::format("{}ms", me->times_.ping_interval.count()) },
                                         { "ping_timeout", fmt::format("{}ms", me->times_.ping_timeout.count()) },
                                         { "hostname", utils::masked_url(me->endpoint_.hostname) } }));
      me->fail(errc::common::unambiguous_timeout, "server did not respond in time");
    });
  }
  ping_timer_.expires_after(times_.ping_interval);
  ping_timer_.async_wait([weak = weak_from_this()](std::error_code ec) {
    auto me = weak.lock();
    if (!me || ec == asio::error::operation_aborted || !me->running_) {
      return;
    }
    me->send_ping();
  });
}
} // namespace tarnwick::core

/*
 * Drives one dial as a chain of callbacks: resolve_address leads to on_resolve, which stores the
 * addresses, and connect_socket takes one address per call. A failed or late connect goes through
 * reconnect_socket back to connect_socket until an address answers or none is left. Holding
 * listener_ means that the dial is still open: success and fail both move it out before calling
 * it, so a second outcome finds nobody to tell. The steps share their state without a lock because
 * they run on strand_.
 */
#include "core/metrics/telemetry_dialer.hxx"

#include "core/error_codes.hxx"
#include "core/io/plain_stream_impl.hxx"
#include "core/io/tls_stream_impl.hxx"
#include "core/logger/logger.hxx"
#include "core/metrics/connection_state_listener.hxx"
#include "core/utils/json.hxx"
#include "core/utils/secret_masking.hxx"

#include <asio/post.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tarnwick::core {
namespace {
[[nodiscard]] std::string
error_text(std::error_code ec)
{
  return fmt::format("{}, {}", ec.value(), ec.message());
}
} // namespace

// The timers and the resolver are built on strand_, so their handlers run there too; strand_ must
// stay declared before them.
telemetry_dialer::telemetry_dialer(telemetry_endpoint endpoint,
                                   cluster_options options,
                                   asio::io_context& ctx,
                                   asio::ssl::context& tls,
                                   std::shared_ptr<connection_state_listener> listener)
  : endpoint_{ std::move(endpoint) }
  , options_{ std::move(options) }
  , ctx_{ ctx }
  , tls_{ tls }
  , strand_{ asio::make_strand(ctx) }
  , resolve_deadline_{ strand_ }
  , connect_deadline_{ strand_ }
  , resolver_{ strand_ }
  , listener_{ std::move(listener) }
{
}

// Defined here because the header only declares io::stream_impl, and destroying stream_ needs the
// whole type.
telemetry_dialer::~telemetry_dialer() = default;

// The dialer must already be owned by a shared_ptr, as shared_from_this needs one. Without a
// listener the name is resolved but no connect follows.
void
telemetry_dialer::resolve_address()
{
  asio::post(strand_, [self = shared_from_this()]() {
    if (self->stopped_) {
      return;
    }
    if (self->listener_) {
      self->listener_->on_connection_pending(self->endpoint_.hostname);
    }
    self->resolve_deadline_.expires_after(self->options_.resolve_timeout);
    // The timer holds only a weak pointer, so a pending deadline does not keep the dialer alive.
    // The resolve handler holds a strong one.
    self->resolve_deadline_.async_wait([weak = self->weak_from_this()](std::error_code ec) {
      auto me = weak.lock();
      if (!me || ec == asio::error::operation_aborted) {
        return;
      }
      me->fail(errc::common::unambiguous_timeout, "timeout on resolve");
    });
    auto handler = [self](std::error_code ec, const asio::ip::tcp::resolver::results_type& results) {
      self->on_resolve(ec, results);
    };
    const auto& host = self->endpoint_.hostname;
    const auto& port = self->endpoint_.port;
    switch (self->options_.use_ip_protocol) {
      case ip_protocol::force_ipv4:
        self->resolver_.async_resolve(asio::ip::tcp::v4(), host, port, asio::ip::resolver_base::flags{}, handler);
        break;
      case ip_protocol::force_ipv6:
        self->resolver_.async_resolve(asio::ip::tcp::v6(), host, port, asio::ip::resolver_base::flags{}, handler);
        break;
      case ip_protocol::any:
        self->resolver_.async_resolve(host, port, asio::ip::resolver_base::flags{}, handler);
        break;
    }
  });
}

void
telemetry_dialer::on_resolve(std::error_code ec, const asio::ip::tcp::resolver::results_type& results)
{
  if (!listener_) {
    // the deadline or stop already ended the dial
    return;
  }
  resolve_deadline_.cancel();
  if (ec) {
    TW_LOG_DEBUG("failed to resolve address for app telemetry socket.  {}",
                 utils::json::json_to_text(utils::json::value{
                   { "message", ec.message() }, { "hostname", utils::masked_url(endpoint_.hostname) } }));
    fail(ec, "failed to resolve app telemetry socket");
    return;
  }
  addresses_ = results;
  next_address_ = addresses_.begin();
  connect_socket();
}

// Tries the address at next_address_ and moves the iterator on first, so each address is tried
// once, in the resolver's order.
void
telemetry_dialer::connect_socket()
{
  if (stopped_ || !listener_) {
    return;
  }
  if (addresses_.empty() || next_address_ == addresses_.end()) {
    addresses_ = {};
    // last_error_ is empty when there were no addresses, and also when the last attempt ran out of
    // time, because an expired timer reports a success code.
    if (!last_error_) {
      last_error_ = errc::network::no_endpoints_left;
    }
    fail(last_error_, "no more endpoints to connect");
    return;
  }
  const auto address = next_address_->endpoint();
  ++next_address_;
  // Both callbacks below keep this number. If attempt 1 fails, reconnect_socket moves the counter
  // to 2 and the next connect takes 3, so anything still arriving for 1 is ignored.
  const auto attempt = ++attempt_;
  connect_deadline_.expires_after(options_.connect_timeout);
  connect_deadline_.async_wait([weak = weak_from_this(), attempt](std::error_code ec) {
    auto me = weak.lock();
    if (!me || ec == asio::error::operation_aborted || me->attempt_ != attempt) {
      return;
    }
    me->reconnect_socket(ec, "connect deadline");
  });
  if (options_.enable_tls) {
    stream_ = std::make_unique<io::tls_stream_impl>(ctx_, tls_);
  } else {
    stream_ = std::make_unique<io::plain_stream_impl>(ctx_);
  }
  stream_->async_connect(address, endpoint_.hostname, [self = shared_from_this(), attempt](std::error_code ec) {
    // The stream is built on the io_context, not the strand, so its completion has to be posted
    // over before it touches the dialer's state.
    asio::post(self->strand_, [self, attempt, ec]() {
      if (self->attempt_ != attempt || self->stopped_ || !self->listener_) {
        return;
      }
      if (ec) {
        self->reconnect_socket(ec, "connection failure");
        return;
      }
      self->resolve_deadline_.cancel();
      self->connect_deadline_.cancel();
      // With the listener and the stream both moved out, a later stop neither reports an error nor
      // closes the stream that was handed over.
      auto listener = std::move(self->listener_);
      self->listener_.reset();
      listener->on_connected(self->endpoint_, std::move(self->stream_));
    });
  });
}

// Gives up the current attempt and goes on to the next address, but only after the old stream
// reports that it closed, since connect_socket replaces stream_.
void
telemetry_dialer::reconnect_socket(std::error_code ec, const std::string& message)
{
  last_error_ = ec;
  // a completion of the abandoned connect is no longer wanted
  ++attempt_;
  if (!stream_) {
    connect_socket();
    return;
  }
  stream_->close([self = shared_from_this(), ec, message](std::error_code close_ec) {
    asio::post(self->strand_, [self, ec, message, close_ec]() {
      // A bad descriptor means that the socket was not open, which is no reason for a warning
      // here.
      if (close_ec && close_ec != asio::error::bad_descriptor) {
        TW_LOG_WARNING("unable to close app telemetry socket, but continue reconnecting anyway.  {}",
                       utils::json::json_to_text(utils::json::value{ { "message", message },
                                                                     { "reconnect_reason", error_text(ec) },
                                                                     { "ec", error_text(close_ec) } }));
      }
      self->connect_socket();
    });
  });
}

// Ends the dial. Cancelling the resolver can still run on_resolve with an aborted code, which
// returns early because the listener is gone by then.
void
telemetry_dialer::fail(std::error_code ec, const std::string& message)
{
  resolver_.cancel();
  resolve_deadline_.cancel();
  connect_deadline_.cancel();
  addresses_ = {};
  if (auto listener = std::move(listener_); listener) {
    listener_.reset();
    listener->on_error(endpoint_.hostname, ec, message);
  }
}

void
telemetry_dialer::stop()
{
  asio::post(strand_, [self = shared_from_this()]() {
    // The flag stops a reconnect that is waiting for its close, and the new attempt number drops a
    // connect completion already queued.
    self->stopped_ = true;
    ++self->attempt_;
    self->resolver_.cancel();
    if (self->stream_) {
      self->stream_->close([](std::error_code /* ec */) {});
    }
    self->fail(asio::error::operation_aborted, "stop dialer");
  });
}
} // namespace tarnwick::core

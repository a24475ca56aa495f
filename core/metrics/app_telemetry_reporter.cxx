/*
 * Keeps one telemetry connection going through a small state machine driven by callbacks. A
 * configuration update fills the endpoint list and starts a dialer; the dialer hands over a
 * connected stream, which becomes a session; an error from either leads to reconnect, which picks
 * an endpoint and dials at once or after a timer. State, endpoints and counters are shared between
 * the callers and the I/O callbacks, so each entry point takes the one mutex and the private
 * helpers expect it held. Stopping is final.
 */
#include "core/metrics/app_telemetry_reporter.hxx"

#include "core/io/stream_impl.hxx"
#include "core/logger/logger.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/metrics/connection_state_listener.hxx"
#include "core/metrics/telemetry_backoff.hxx"
#include "core/metrics/telemetry_dialer.hxx"
#include "core/metrics/telemetry_endpoint.hxx"
#include "core/metrics/websocket_session.hxx"
#include "core/utils/json.hxx"
#include "core/utils/parse_url.hxx"
#include "core/utils/secret_masking.hxx"
#include "core/utils/shown_text.hxx"

#include <asio/steady_timer.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <vector>

namespace tarnwick::core {
namespace {
// No method leaves stopped again: whatever would change the state checks for it first.
enum class reporter_state : std::uint8_t
{
  // Also covers a back-off wait and a dialer that has just been started, so idle alone does not
  // mean that nothing is under way; dialer_ must be tested too.
  idle = 0,
  connecting = 1,
  connected = 2,
  stopped = 3,
};
} // namespace

// Every member is guarded by `mutex_`. Nothing it calls while holding the lock calls back into it
// synchronously: the dialer and the session report from their own strands.
class app_telemetry_reporter_impl final
  : public std::enable_shared_from_this<app_telemetry_reporter_impl>
  , public connection_state_listener
{
public:
  // Only prepares the endpoint list. Dialing has to wait for update_config, because
  // shared_from_this throws while no shared_ptr owns the object yet.
  app_telemetry_reporter_impl(std::shared_ptr<app_telemetry_meter> meter,
                              cluster_options options,
                              cluster_credentials credentials,
                              asio::io_context& ctx,
                              asio::ssl::context& tls)
    : meter_{ std::move(meter) }
    , options_{ std::move(options) }
    , credentials_{ std::move(credentials) }
    , ctx_{ ctx }
    , tls_{ tls }
    , backoff_timer_{ ctx }
    , exponential_{ 100.0, static_cast<double>(options_.app_telemetry_backoff.count()), 2.0, 0.5 }
  {
    if (!options_.enable_app_telemetry) {
      meter_->disable();
      return;
    }
    // A non-empty setting rules out collecting endpoints from the cluster map even when it is
    // unusable: endpoints_ then stays empty and update_config disables the meter.
    if (const auto& text = options_.app_telemetry_endpoint; !text.empty()) {
      const auto url = utils::parse_url(text);
      if (!url.host.empty() && url.scheme == "ws") {
        endpoints_.push_back({ url.host, std::to_string(url.port), url.path, {} });
      } else {
        // the caller's text, which may carry credentials: shown as the connection string's are
        TW_LOG_WARNING("unable to use \"{}\" as a app telemetry endpoint (expected ws:// and hostname)",
                       utils::shown_text(utils::masked_url(text), utils::longest_shown_path));
      }
    }
  }

  void update_config(const topology::configuration& config)
  {
    const std::scoped_lock lock(mutex_);
    if (!options_.enable_app_telemetry) {
      meter_->disable();
      return;
    }
    // Without this check a late configuration would enable the meter again after stop.
    if (state_ == reporter_state::stopped) {
      return;
    }
    meter_->update_config(config);
    // An existing session is left alone; the new list matters from the next dial on.
    if (options_.app_telemetry_endpoint.empty()) {
      endpoints_ = collect_telemetry_endpoints(config, options_.enable_tls, options_.network);
      next_index_ = 0;
    }
    if (endpoints_.empty()) {
      meter_->disable();
      return;
    }
    meter_->enable();
    // Dials only when nothing is under way. During a back-off wait the state is idle and dialer_
    // is empty, so a new configuration dials at once, and the old wait then finds the dialer or a
    // changed state and does nothing.
    if (state_ != reporter_state::idle || dialer_) {
      return;
    }
    dial(endpoints_[next_index_]);
  }

  void stop()
  {
    // Taken out under the lock but stopped after its release: std::mutex is not recursive, so a
    // callback made from within their stop would deadlock. Such a callback finds the state already
    // stopped.
    std::shared_ptr<telemetry_dialer> dialer;
    std::shared_ptr<websocket_session> session;
    {
      const std::scoped_lock lock(mutex_);
      state_ = reporter_state::stopped;
      meter_->disable();
      dialer = std::move(dialer_);
      dialer_.reset();
      // Cancelling cannot recall a handler that is already queued; the state set above makes that
      // one do nothing.
      backoff_timer_.cancel();
      session = std::move(session_);
      session_.reset();
    }
    if (dialer) {
      dialer->stop();
    }
    if (session) {
      session->stop();
    }
  }

  void on_connection_pending(const std::string& hostname) override
  {
    const std::scoped_lock lock(mutex_);
    if (state_ == reporter_state::stopped) {
      return;
    }
    state_ = reporter_state::connecting;
    TW_LOG_WARNING("connecting app telemetry WebSocket.  {}",
                   utils::json::json_to_text(utils::json::value{ { "hostname", utils::masked_url(hostname) } }));
  }

  void on_connected(const telemetry_endpoint& endpoint, std::unique_ptr<io::stream_impl> stream) override
  {
    const std::scoped_lock lock(mutex_);
    // A leftover dialer would make update_config and the timer handler believe that a dial is
    // still running.
    dialer_.reset();
    backoff_timer_.cancel();
    // Returning here destroys the stream along with its unique_ptr.
    if (state_ == reporter_state::stopped) {
      return;
    }
    state_ = reporter_state::connected;
    TW_LOG_WARNING("connected app telemetry endpoint.  {}",
                   utils::json::json_to_text(utils::json::value{ { "hostname", utils::masked_url(endpoint.hostname) },
                                                                 { "stream", stream->id() } }));
    try {
      start_session(endpoint, std::move(stream));
    } catch (const std::system_error& e) {
      // the handshake key comes from the random source: without it this connection is given up
      // like any failed one, rather than let the exception leave the I/O thread
      reconnect(endpoint.hostname, e.code(), e.what());
      return;
    } catch (const std::exception& e) {
      // Other exceptions carry no error code, so out of memory stands in for one in the log.
      reconnect(endpoint.hostname, std::make_error_code(std::errc::not_enough_memory), e.what());
      return;
    }
    // A connected stream brings back the first delay policy, but attempts_ falls to zero only once
    // the WebSocket opens. An endpoint that accepts connections and then fails each handshake
    // therefore keeps raising the count passed to delay_for.
    current_ = &no_backoff_;
    ++next_index_;
  }

  void on_websocket_open() override
  {
    const std::scoped_lock lock(mutex_);
    attempts_ = 0;
  }

  void on_error(const std::string& hostname, std::error_code ec, const std::string& message) override
  {
    const std::scoped_lock lock(mutex_);
    // operation_aborted is what asio reports for cancelled work, not for a failed connection, so
    // it must not trigger another dial.
    if (ec == asio::error::operation_aborted || state_ == reporter_state::stopped) {
      return;
    }
    reconnect(hostname, ec, message);
  }

private:
  // Call with `mutex_` held.
  void start_session(const telemetry_endpoint& endpoint, std::unique_ptr<io::stream_impl> stream)
  {
    session_ = std::make_shared<websocket_session>(ctx_,
                                                   endpoint,
                                                   credentials_,
                                                   std::move(stream),
                                                   meter_,
                                                   shared_from_this(),
                                                   websocket_session::timing{ options_.app_telemetry_ping_interval,
                                                                              options_.app_telemetry_ping_timeout,
                                                                              options_.app_telemetry_ping_timeout });
    session_->start();
  }

  // The connection ended, or never came up: on to the next endpoint after the back-off. Call
  // with `mutex_` held.
  void reconnect(const std::string& hostname, std::error_code ec, const std::string& message)
  {
    // Idle without a dialer is the condition under which update_config and the timer handler may
    // dial.
    state_ = reporter_state::idle;
    session_.reset();
    dialer_.reset();
    if (endpoints_.empty()) {
      TW_LOG_WARNING("do not reconnect WebSocket for Application Telemetry, none of the nodes exposes the collector "
                     "endpoint. {}",
                     utils::json::json_to_text(utils::json::value{ { "message", ec.message() },
                                                                   { "ec", ec.value() },
                                                                   { "hostname", utils::masked_url(hostname) } }));
      // No timer is armed here: the next configuration that brings endpoints starts the dialing
      // again.
      return;
    }
    ++attempts_;
    ++next_index_;
    // With three endpoints and a first dial at index 0, the first two failures move on to 1 and 2
    // under no_backoff_. The third makes next_index_ 3, so the list is shuffled, the index returns
    // to 0 and exponential_ computes the delay for attempt 3. It stays selected until a stream
    // connects. A single endpoint wraps at its first failure.
    if (next_index_ >= endpoints_.size()) {
      shuffle_telemetry_endpoints(endpoints_);
      next_index_ = 0;
      current_ = &exponential_;
    }
    // A copy, because the timer handler may run after update_config has replaced endpoints_.
    auto next = endpoints_[next_index_];
    const auto delay = std::chrono::milliseconds{ current_->delay_for(attempts_) };
    TW_LOG_WARNING(
      "error from app telemetry endpoint, reconnecting in {}ms.  {}",
      delay.count(),
      utils::json::json_to_text(utils::json::value{ { "message", message },
                                                    { "ec", fmt::format("{}, {}", ec.value(), ec.message()) },
                                                    { "connection_attempt", attempts_ },
                                                    { "hostname", utils::masked_url(hostname) },
                                                    { "next_hostname", utils::masked_url(next.hostname) } }));
    if (delay < std::chrono::milliseconds{ 1 }) {
      dial(next);
      return;
    }
    backoff_timer_.expires_after(delay);
    // The weak pointer keeps a pending wait from holding the reporter alive.
    backoff_timer_.async_wait([weak = weak_from_this(), next = std::move(next)](std::error_code timer_ec) {
      auto self = weak.lock();
      if (!self || timer_ec == asio::error::operation_aborted) {
        return;
      }
      const std::scoped_lock lock(self->mutex_);
      // Checked under the lock, since stop or a new configuration may have acted between the
      // expiry and this handler.
      if (self->state_ == reporter_state::idle && !self->dialer_) {
        self->dial(next);
      }
    });
  }

  // Call with `mutex_` held.
  void dial(const telemetry_endpoint& endpoint)
  {
    dialer_ = std::make_shared<telemetry_dialer>(endpoint, options_, ctx_, tls_, shared_from_this());
    dialer_->resolve_address();
  }

  std::shared_ptr<app_telemetry_meter> meter_;
  // Must be declared before exponential_, whose initializer reads app_telemetry_backoff from this
  // member after the parameter has been moved from.
  cluster_options options_;
  cluster_credentials credentials_;
  // Held by reference, like tls_: both must outlive this object.
  asio::io_context& ctx_;
  asio::ssl::context& tls_;
  asio::steady_timer backoff_timer_;
  app_telemetry::exponential_backoff_with_jitter exponential_;
  std::shared_ptr<telemetry_dialer> dialer_{};
  reporter_state state_{ reporter_state::idle };
  std::shared_ptr<websocket_session> session_{};
  std::vector<telemetry_endpoint> endpoints_{};
  // May lie past the end while connected, for example 1 with a single endpoint; reconnect brings
  // it back into range before indexing.
  std::uint64_t next_index_{ 0 };
  app_telemetry::no_backoff no_backoff_{};
  app_telemetry::backoff_calculator* current_{ &no_backoff_ };
  std::uint64_t attempts_{ 0 };
  std::mutex mutex_{};
};

// The implementation has to be owned by a shared_ptr, as dial and start_session call
// shared_from_this.
app_telemetry_reporter::app_telemetry_reporter(std::shared_ptr<app_telemetry_meter> meter,
                                               const cluster_options& options,
                                               const cluster_credentials& credentials,
                                               asio::io_context& ctx,
                                               asio::ssl::context& tls)
  : impl_{ std::make_shared<app_telemetry_reporter_impl>(std::move(meter), options, credentials, ctx, tls) }
{
}

// Releases only this reference. The dialer and the session are handed shared pointers to the
// implementation, so it may live on until stop ends them.
app_telemetry_reporter::~app_telemetry_reporter() = default;

void
app_telemetry_reporter::update_config(topology::configuration config)
{
  impl_->update_config(config);
}

void
app_telemetry_reporter::stop()
{
  impl_->stop();
}
} // namespace tarnwick::core

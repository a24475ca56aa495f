#include "core/io/http_session.hxx"

#include "core/cluster_options.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_request_writer.hxx"
#include "core/io/http_streaming_response.hxx"
#include "core/io/plain_stream_impl.hxx"
#include "core/io/tls_stream_impl.hxx"
#include "core/logger/logger.hxx"
#include "core/meta/version.hxx"
#include "core/utils/deadline.hxx"
#include "core/utils/uuid.hxx"

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include <spdlog/fmt/bin_to_hex.h>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tarnwick::core::io {
namespace {
constexpr std::chrono::milliseconds connect_backoff{ 500 };
// the largest request storage a session keeps for its next request
constexpr std::size_t max_spare_request_buffer = 64 * 1024;

std::error_code
request_canceled()
{
  return errc::make_error_code(errc::common::request_canceled);
}

// A read that failed under a response: the end of the file, a reset, a broken TLS record.
std::error_code
peer_closed()
{
  return errc::make_error_code(errc::network::end_of_stream);
}

// Takes the first `written` bytes off the sequence; true when nothing is left.
bool
drop_written(std::vector<asio::const_buffer>& buffers, std::size_t written)
{
  auto first = buffers.begin();
  while (first != buffers.end() && written >= first->size()) {
    written -= first->size();
    ++first;
  }
  buffers.erase(buffers.begin(), first);
  if (!buffers.empty()) {
    buffers.front() += written;
  }
  return buffers.empty();
}

std::string_view
outcome_text(const std::error_code& ec, std::string& storage)
{
  if (!ec) {
    return "ok";
  }
  storage = ec.message();
  return storage;
}

// What a request that was never written hears when the session has stopped for `reason`: the
// owner's stop (a cancel, a shutdown) stays request_canceled; a connection that closed under it is
// end_of_stream, never to be taken for a cancel.
std::error_code
unsent_answer(std::error_code reason)
{
  if (reason == errc::common::request_canceled) {
    return reason;
  }
  return peer_closed();
}
} // namespace

http_session::http_session(service_type type,
                           std::string client_id,
                           std::string node_uuid,
                           asio::io_context& ctx,
                           cluster_credentials credentials,
                           std::string hostname,
                           std::string port,
                           io::http_context http_ctx)
  : type_{ type }
  , client_id_{ std::move(client_id) }
  , node_uuid_{ std::move(node_uuid) }
  , id_{ uuid::to_string(uuid::random()) }
  , ctx_{ ctx }
  , resolver_{ ctx }
  , stream_{ std::make_unique<plain_stream_impl>(ctx) }
  , connect_deadline_timer_{ ctx }
  , idle_timer_{ ctx }
  , retry_backoff_timer_{ ctx }
  , credentials_{ std::move(credentials) }
  , hostname_{ std::move(hostname) }
  , port_{ std::move(port) }
  , user_agent_{ meta::http_user_agent(client_id_, id_, http_ctx.options.user_agent_extra) }
  , head_writer_{ http_request_writer_context{ user_agent_,
                                               credentials_.username,
                                               credentials_.password,
                                               hostname_,
                                               port_ } }
  , info_{ client_id_, id_ }
  , http_context_{ std::move(http_ctx) }
{
}

http_session::http_session(service_type type,
                           std::string client_id,
                           std::string node_uuid,
                           asio::io_context& ctx,
                           asio::ssl::context& tls,
                           cluster_credentials credentials,
                           std::string hostname,
                           std::string port,
                           io::http_context http_ctx)
  : type_{ type }
  , client_id_{ std::move(client_id) }
  , node_uuid_{ std::move(node_uuid) }
  , id_{ uuid::to_string(uuid::random()) }
  , ctx_{ ctx }
  , resolver_{ ctx }
  , stream_{ std::make_unique<tls_stream_impl>(ctx, tls) }
  , connect_deadline_timer_{ ctx }
  , idle_timer_{ ctx }
  , retry_backoff_timer_{ ctx }
  , credentials_{ std::move(credentials) }
  , hostname_{ std::move(hostname) }
  , port_{ std::move(port) }
  , user_agent_{ meta::http_user_agent(client_id_, id_, http_ctx.options.user_agent_extra) }
  , head_writer_{ http_request_writer_context{ user_agent_,
                                               credentials_.username,
                                               credentials_.password,
                                               hostname_,
                                               port_ } }
  , info_{ client_id_, id_ }
  , http_context_{ std::move(http_ctx) }
{
}

http_session::~http_session()
{
  // Nothing asynchronous is pending any more (each step holds a reference), so the stop work
  // runs here directly.
  if (!stopped_.exchange(true)) {
    stop_reason_ = request_canceled();
    do_stop(request_canceled());
  }
}

std::string
http_session::log_prefix() const
{
  std::scoped_lock lock(info_mutex_);
  return info_.log_prefix();
}

std::string
http_session::remote_address() const
{
  std::scoped_lock lock(info_mutex_);
  return info_.remote_address();
}

std::string
http_session::local_address() const
{
  std::scoped_lock lock(info_mutex_);
  return info_.local_address();
}

asio::ip::tcp::endpoint
http_session::remote_endpoint() const
{
  std::scoped_lock lock(info_mutex_);
  return info_.remote_endpoint();
}

session_diag_info
http_session::diag_info() const
{
  session_diag_info diag{};
  diag.type = type_;
  diag.id = id_;
  if (auto last = last_active_.load(); last != 0) {
    const auto elapsed =
      std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration{ last };
    diag.last_activity =
      std::chrono::microseconds{ std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000 };
  }
  {
    std::scoped_lock lock(info_mutex_);
    diag.remote = info_.remote_address();
  }
  {
    std::scoped_lock lock(info_mutex_);
    diag.local = info_.local_address();
  }
  diag.state = state_;
  return diag;
}

void
http_session::on_stop(utils::movable_function<void()>&& handler)
{
  on_stop_handler_ = std::move(handler);
}

void
http_session::connect(utils::movable_function<void()>&& callback)
{
  utils::movable_function<void()> dropped{};
  {
    std::scoped_lock lock(connect_callback_mutex_);
    if (stopped_) {
      // a stopped session never connects: the callback is not run (and not kept, so whatever
      // it holds is released now)
      dropped = std::move(callback);
    } else {
      connect_callback_ = std::move(callback);
    }
  }
  if (dropped) {
    return;
  }
  asio::dispatch(ctx_, [self = shared_from_this()]() { self->initiate_connect(); });
}

void
http_session::run_connect_callback()
{
  utils::movable_function<void()> callback{};
  {
    std::scoped_lock lock(connect_callback_mutex_);
    std::swap(callback, connect_callback_);
  }
  if (callback) {
    callback();
  }
}

void
http_session::initiate_connect()
{
  if (stopped_) {
    return;
  }
  if (state_ == connection_state::connecting) {
    // the cycle has failed: pause, then tell the caller
    state_ = connection_state::disconnected;
    TW_LOG_DEBUG("{} waiting for {}ms before trying to connect", log_prefix(), connect_backoff.count());
    retry_backoff_timer_.expires_after(connect_backoff);
    retry_backoff_timer_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (ec == asio::error::operation_aborted || self->stopped_) {
        return;
      }
      self->run_connect_callback();
    });
    return;
  }
  TW_LOG_DEBUG("{} {}:{} attempt to establish HTTP connection", log_prefix(), hostname_, port_);
  state_ = connection_state::connecting;
  auto handler = [self = shared_from_this()](std::error_code ec,
                                             const asio::ip::tcp::resolver::results_type& endpoints) {
    self->on_resolve(ec, endpoints);
  };
  const auto flags = asio::ip::resolver_base::flags{};
  switch (http_context_.options.use_ip_protocol) {
    case ip_protocol::force_ipv4:
      resolver_.async_resolve(asio::ip::tcp::v4(), hostname_, port_, flags, std::move(handler));
      break;
    case ip_protocol::force_ipv6:
      resolver_.async_resolve(asio::ip::tcp::v6(), hostname_, port_, flags, std::move(handler));
      break;
    case ip_protocol::any:
    default:
      resolver_.async_resolve(hostname_, port_, flags, std::move(handler));
      break;
  }
}

void
http_session::on_resolve(std::error_code ec, const asio::ip::tcp::resolver::results_type& endpoints)
{
  if (ec == asio::error::operation_aborted || stopped_) {
    return;
  }
  if (ec) {
    TW_LOG_ERROR("{} error on resolve \"{}:{}\": {}", log_prefix(), hostname_, port_, ec.message());
    initiate_connect();
    return;
  }
  touch();
  endpoints_ = endpoints;
  TW_LOG_TRACE("{} resolved \"{}:{}\" to {} endpoint(s)", log_prefix(), hostname_, port_, endpoints_.size());
  do_connect(endpoints_.begin());
}

void
http_session::do_connect(asio::ip::tcp::resolver::results_type::iterator it)
{
  if (stopped_) {
    return;
  }
  if (it == endpoints_.end()) {
    TW_LOG_ERROR("{} no more endpoints left to connect, \"{}:{}\" is not reachable", log_prefix(), hostname_, port_);
    initiate_connect();
    return;
  }
  const auto attempt = ++connect_attempt_;
  const auto timeout = http_context_.options.connect_timeout;
  const auto endpoint = it->endpoint();
  TW_LOG_DEBUG("{} connecting to {}:{} (\"{}:{}\"), timeout={}ms",
               log_prefix(),
               endpoint.address().to_string(),
               endpoint.port(),
               hostname_,
               port_,
               timeout.count());
  connect_deadline_timer_.expires_at(utils::saturating_deadline(timeout));
  connect_deadline_timer_.async_wait([self = shared_from_this(), it, attempt](std::error_code ec) {
    if (ec == asio::error::operation_aborted || self->stopped_ || attempt != self->connect_attempt_) {
      return;
    }
    TW_LOG_DEBUG(
      "{} unable to connect to {}:{} in time, reconnecting", self->log_prefix(), self->hostname_, self->port_);
    // the attempt is abandoned: its own completion, whenever it comes, is ignored
    ++self->connect_attempt_;
    self->close_and_try_next(std::next(it));
  });
  stream_->async_connect(endpoint, hostname_, [self = shared_from_this(), it, attempt](std::error_code ec) {
    self->on_connect(ec, it, attempt);
  });
}

void
http_session::close_and_try_next(asio::ip::tcp::resolver::results_type::iterator next)
{
  stream_->close([self = shared_from_this(), next](std::error_code ec) {
    if (ec) {
      if (next != self->endpoints_.end()) {
        TW_LOG_WARNING("{} unable to close socket, but continue connecting attempt to {}:{}: {}",
                       self->log_prefix(),
                       next->endpoint().address().to_string(),
                       next->endpoint().port(),
                       ec.message());
      } else {
        TW_LOG_WARNING("{} unable to close socket, but continue connecting attempt to {}:{}: {}",
                       self->log_prefix(),
                       self->hostname_,
                       self->port_,
                       ec.message());
      }
    } else if (next == self->endpoints_.end()) {
      TW_LOG_DEBUG("{} Closed socket, no more endpoints left to connect.", self->log_prefix());
    }
    self->do_connect(next);
  });
}

void
http_session::on_connect(const std::error_code& ec,
                         asio::ip::tcp::resolver::results_type::iterator it,
                         std::uint64_t attempt)
{
  if (ec == asio::error::operation_aborted || stopped_ || attempt != connect_attempt_) {
    return;
  }
  // this attempt is settled; a deadline that fires now must not touch it
  ++connect_attempt_;
  connect_deadline_timer_.cancel();
  touch();
  const auto endpoint = it->endpoint();
  if (ec || !stream_->is_open()) {
    TW_LOG_WARNING("{} unable to connect to {}:{}: {}{}",
                   log_prefix(),
                   endpoint.address().to_string(),
                   endpoint.port(),
                   ec.message(),
                   ec == asio::error::connection_refused ? ", check server ports and cluster encryption setting" : "");
    if (stream_->is_open()) {
      close_and_try_next(std::next(it));
    } else {
      do_connect(std::next(it));
    }
    return;
  }
  state_ = connection_state::connected;
  connected_ = true;
  TW_LOG_DEBUG("{} connected to {}:{}", log_prefix(), endpoint.address().to_string(), endpoint.port());
  {
    std::scoped_lock lock(info_mutex_);
    info_ = http_session_info(client_id_, id_, stream_->local_endpoint(), endpoint);
  }
  run_connect_callback();
  flush();
}

void
http_session::stop()
{
  stop_for(request_canceled());
}

void
http_session::stop_for(std::error_code reason)
{
  {
    // a request that finds the session stopped reads the reason under this lock
    std::scoped_lock lock(response_mutex_);
    if (stopped_.exchange(true)) {
      return;
    }
    stop_reason_ = reason;
  }
  // timers and the socket belong to the I/O thread
  asio::dispatch(ctx_, [self = shared_from_this(), reason]() { self->do_stop(reason); });
}

void
http_session::stop_exchange(std::uint64_t exchange)
{
  {
    // the end of the exchange moves the number on under this lock, before the session goes back
    // to its owner: either the stop comes first and the owner sees a stopped session, or it
    // finds a later exchange and leaves the session alone
    std::scoped_lock lock(response_mutex_);
    if (exchange != streamed_exchange_ || stopped_.exchange(true)) {
      return;
    }
    stop_reason_ = request_canceled();
  }
  asio::dispatch(ctx_, [self = shared_from_this()]() { self->do_stop(request_canceled()); });
}

void
http_session::stop_on_parse_failure(const http_parser::feed_result& result)
{
  // What a buffered reply collected goes at once; the caller reads in its place why the reply was
  // refused.
  auto replace_collected_body = [this](const std::string& text) {
    std::scoped_lock lock(response_mutex_);
    if (streaming_) {
      return;
    }
    io::http_response_body note{};
    note.append(text);
    buffered_.parser.response.body = std::move(note);
  };
  if (result.head_too_large) {
    TW_LOG_WARNING("{} response head exceeds {} bytes, closing the connection", log_prefix(), max_response_head_size);
  } else if (result.body_too_large) {
    TW_LOG_WARNING("{} response body exceeds {} bytes, closing the connection", log_prefix(), max_response_body_size);
    replace_collected_body(
      fmt::format("the {} service's reply body exceeds {} bytes, the bound of a reply that is read whole",
                  type_,
                  max_response_body_size));
  } else {
    // Not HTTP at all (a port answered by something else), or HTTP broken beyond reading: a status
    // line, a header or the body's framing. llhttp's name of the fault is told, never the bytes,
    // which may be anything at all.
    TW_LOG_WARNING("{} response refused by the HTTP parser ({}), closing the connection", log_prefix(), result.error);
    replace_collected_body(
      fmt::format("the {} service's reply is not HTTP that the client can read ({})", type_, result.error));
  }
  // a fault of the peer, which nobody must take for a cancel of their own
  stop_for(errc::make_error_code(errc::network::protocol_error));
}

void
http_session::do_stop(std::error_code reason)
{
  state_ = connection_state::disconnecting;
  stream_->close([](std::error_code /* ignored */) {});
  run_connect_callback();
  connect_deadline_timer_.cancel();
  {
    std::scoped_lock lock(idle_mutex_);
    idle_pending_ = false;
    ++idle_generation_;
  }
  idle_timer_.cancel();
  retry_backoff_timer_.cancel();
  fail_pending_response(reason);
  utils::movable_function<void()> handler{};
  std::swap(handler, on_stop_handler_);
  if (handler) {
    handler();
  }
  state_ = connection_state::disconnected;
}

void
http_session::set_idle(std::chrono::milliseconds timeout)
{
  std::uint64_t generation = 0;
  std::chrono::steady_clock::time_point deadline{};
  {
    std::scoped_lock lock(idle_mutex_);
    generation = ++idle_generation_;
    idle_pending_ = true;
    look_before_write_ = true;
    deadline = utils::saturating_deadline(timeout);
    idle_deadline_ = deadline;
  }
  asio::dispatch(ctx_, [self = shared_from_this(), generation, deadline]() {
    {
      std::scoped_lock lock(self->idle_mutex_);
      if (!self->idle_pending_ || self->idle_generation_ != generation) {
        return;
      }
    }
    // the read that notices the server closing the pooled connection; when the session is taken
    // again, this read receives the next response
    self->do_read();
    self->arm_idle_timer(deadline);
  });
}

void
http_session::arm_idle_timer(std::chrono::steady_clock::time_point deadline)
{
  // A wait that ends no later than the deadline is left alone: when it fires it finds the
  // session's current deadline and waits again for the rest. So a pool in steady use moves no
  // timer per exchange.
  if (stopped_ || (idle_timer_armed_ && idle_timer_expiry_ <= deadline)) {
    return;
  }
  idle_timer_armed_ = true;
  idle_timer_expiry_ = deadline;
  // an earlier wait ends with operation_aborted and leaves the armed state to this one
  idle_timer_.expires_at(deadline);
  // held weakly: a wait left behind by a session that was taken again must not keep it alive
  idle_timer_.async_wait([weak = weak_from_this()](std::error_code ec) {
    if (ec == asio::error::operation_aborted) {
      return;
    }
    if (auto self = weak.lock()) {
      self->on_idle_timer();
    }
  });
}

void
http_session::on_idle_timer()
{
  idle_timer_armed_ = false;
  std::chrono::steady_clock::time_point deadline{};
  bool expired = false;
  {
    std::scoped_lock lock(idle_mutex_);
    if (!idle_pending_) {
      return;
    }
    deadline = idle_deadline_;
    expired = std::chrono::steady_clock::now() >= deadline;
    if (expired) {
      idle_pending_ = false;
      ++idle_generation_;
    }
  }
  if (!expired) {
    // idle again since the wait began, and not for long enough yet
    arm_idle_timer(deadline);
    return;
  }
  TW_LOG_DEBUG("{} idle timeout expired, stopping session: \"{}:{}\"", log_prefix(), hostname_, port_);
  stop();
}

bool
http_session::leave_idle_on_read()
{
  // check-out decides under the same lock: it either took the session first, and this read
  // belongs to its request, or it finds the session no longer idle and leaves it
  return cancel_idle();
}

bool
http_session::cancel_idle()
{
  {
    std::scoped_lock lock(idle_mutex_);
    if (!idle_pending_) {
      return false;
    }
    idle_pending_ = false;
    ++idle_generation_;
  }
  // the timer's wait stays: when it fires it finds the session busy and ends
  return true;
}

void
http_session::write(const std::byte* data, std::size_t size)
{
  if (stopped_) {
    return;
  }
  std::scoped_lock lock(output_buffer_mutex_);
  output_buffer_.emplace_back(data, data + size);
  output_secret_.push_back(false);
}

void
http_session::write(const std::vector<std::byte>& bytes)
{
  write(bytes.data(), bytes.size());
}

void
http_session::flush()
{
  if (!connected_ || stopped_) {
    return;
  }
  // On the stream's strand, where the write starts without another hop and its completion runs.
  // Posted even from there: the requests that the completions of one wake-up of the I/O thread
  // make go out after those completions, close together, which keeps the servers' threads busy
  // rather than woken for each one.
  asio::post(stream_->strand(), [self = shared_from_this()]() { self->do_write(); });
}

void
http_session::do_write()
{
  if (stopped_) {
    return;
  }
  if (look_before_write_.exchange(false)) {
    // back from the pool: a close that has reached the socket but not yet the idle read is found
    // here, before anything of the request goes out
    if (const auto found = stream_->peek_idle(); found != idle_peek::quiet) {
      TW_LOG_DEBUG("{} the pooled connection was given up by the server before the request was written ({}), "
                   "stopping session",
                   log_prefix(),
                   describe(found));
      stop_for(peer_closed());
      return;
    }
  }
  {
    std::scoped_lock lock(output_buffer_mutex_);
    if (!writing_buffer_.empty() || output_buffer_.empty()) {
      return;
    }
    std::swap(writing_buffer_, output_buffer_);
    std::swap(writing_secret_, output_secret_);
    // from here the socket may take any part of the request, so it counts as sent
    request_written_ = true;
    output_secret_.clear();
    // kept until the write completes, which the next write waits for
    write_buffers_.clear();
    write_buffers_.reserve(writing_buffer_.size());
    for (const auto& piece : writing_buffer_) {
      write_buffers_.emplace_back(asio::buffer(piece));
    }
  }
  // From here until the write completes, writing_buffer_, writing_secret_ and write_buffers_
  // belong to this write: a concurrent do_write finds writing_buffer_ in use and leaves them.
  if (logger::should_log_protocol()) {
    log_request_pieces();
  }
  // A request the socket takes at once is done here; what it leaves waits for the socket.
  const auto sent = stream_->write_now(write_buffers_.data(), write_buffers_.size());
  if (drop_written(write_buffers_, sent)) {
    on_write({}, sent);
    return;
  }
  // The handler reaches the session through `this`; the stream holds the session meanwhile.
  stream_->async_write(
    write_buffers_.data(),
    write_buffers_.size(),
    shared_from_this(),
    [this, sent](std::error_code ec, std::size_t bytes_transferred) { on_write(ec, sent + bytes_transferred); });
}

void
http_session::log_request_pieces()
{
  for (std::size_t index = 0; index < writing_buffer_.size(); ++index) {
    const auto& piece = writing_buffer_[index];
    const bool secret = index < writing_secret_.size() && writing_secret_[index];
    bool past_head = false;
    // one line per header, as the masking works line by line
    for_each_request_piece(piece.data(), piece.size(), [&](const std::byte* data, std::size_t size) {
      if (past_head && secret) {
        TW_LOG_PROTOCOL("[HTTP, OUT] type={}, host=\"{}\", buffer_size={} [hidden]", type_, remote_address(), size);
        return;
      }
      past_head = past_head || (size == 2 && data[0] == std::byte{ '\r' } && data[1] == std::byte{ '\n' });
      auto masked = mask_for_protocol_log(std::vector<std::byte>(data, data + size));
      TW_LOG_PROTOCOL("[HTTP, OUT] type={}, host=\"{}\", buffer_size={}{:a}",
                      type_,
                      remote_address(),
                      masked.size(),
                      spdlog::to_hex(masked.begin(), masked.end(), 32));
    });
  }
}

void
http_session::on_write(std::error_code ec, std::size_t bytes_transferred)
{
  std::string message;
  TW_LOG_PROTOCOL("[HTTP, OUT] type={}, host=\"{}\", rc={}, bytes_sent={}",
                  type_,
                  remote_address(),
                  outcome_text(ec, message),
                  bytes_transferred);
  if (ec == asio::error::operation_aborted || stopped_) {
    return;
  }
  touch();
  if (ec) {
    TW_LOG_ERROR("{} IO error while writing to the socket: {}", log_prefix(), ec.message());
    // the connection is gone under the request, which nobody must take for a cancel of their own
    stop_for(peer_closed());
    return;
  }
  bool more = false;
  {
    std::scoped_lock lock(output_buffer_mutex_);
    std::vector<std::byte> written{};
    if (!writing_buffer_.empty()) {
      written = std::move(writing_buffer_.front());
    }
    writing_buffer_.clear();
    writing_secret_.clear();
    more = !output_buffer_.empty();
    // a large body's storage is not kept for the life of a pooled connection
    if (spare_request_buffer_.capacity() == 0 && written.capacity() <= max_spare_request_buffer) {
      written.clear();
      std::swap(spare_request_buffer_, written);
    }
  }
  if (more) {
    do_write();
  } else {
    do_read();
  }
}

std::vector<std::byte>
http_session::take_request_buffer()
{
  std::vector<std::byte> bytes{};
  std::scoped_lock lock(output_buffer_mutex_);
  std::swap(bytes, spare_request_buffer_);
  return bytes;
}

void
http_session::write_encoded(std::vector<std::byte>&& bytes, bool keep_alive, bool secret_body)
{
  if (stopped_) {
    // stop may have failed the pending response just before it was installed
    fail_pending_response(refusal_of_stopped());
    return;
  }
  if (keep_alive) {
    keep_alive_ = true;
  }
  // one exchange at a time: what is read next answers this request
  reply_hidden_ = secret_body;
  {
    std::scoped_lock lock(output_buffer_mutex_);
    output_buffer_.emplace_back(std::move(bytes));
    output_secret_.push_back(secret_body);
  }
  flush();
}

void
http_session::write_and_subscribe(io::http_request& request, response_handler&& handler)
{
  if (stopped_) {
    if (handler) {
      handler(refusal_of_stopped(), io::http_response{});
    }
    return;
  }
  // The row lexer is made before anything is written: a bad pointer expression fails only this
  // request.
  std::optional<io::http_response_body> streamed_body{};
  if (request.streaming) {
    streamed_body.emplace();
    try {
      streamed_body->enable_json_streaming(std::move(*request.streaming));
    } catch (const std::invalid_argument& e) {
      TW_LOG_DEBUG("{} cannot stream the rows of {}: {}", log_prefix(), request.path, e.what());
      if (handler) {
        handler(errc::make_error_code(errc::common::invalid_argument), io::http_response{});
      }
      return;
    }
    request.streaming.reset();
  }
  auto bytes = take_request_buffer();
  auto keep_alive = head_writer_.write(request, bytes);
  if (!keep_alive) {
    if (handler) {
      handler(keep_alive.error(), io::http_response{});
    }
    return;
  }
  {
    std::scoped_lock lock(response_mutex_);
    streaming_ = false;
    request_written_ = false;
    buffered_.handler = std::move(handler);
    // the exchange before left the parser reset: a second reset would only rebuild its storage
    if (!buffered_.pristine) {
      buffered_.parser.reset();
      buffered_.pristine = true;
    }
    if (streamed_body) {
      buffered_.parser.response.body = std::move(*streamed_body);
      // the lexer serves this exchange alone: the next one starts from a reset parser
      buffered_.pristine = false;
    }
  }
  write_encoded(std::move(bytes), *keep_alive, request.secret_body);
}

void
http_session::write_and_stream(io::http_request& request,
                               streaming_response_handler&& handler,
                               utils::movable_function<void()>&& on_complete)
{
  auto refuse = [&](std::error_code ec) {
    if (handler) {
      handler(ec, io::http_streaming_response{});
    }
    if (on_complete) {
      on_complete();
    }
  };
  if (stopped_) {
    refuse(refusal_of_stopped());
    return;
  }
  auto bytes = take_request_buffer();
  auto keep_alive = head_writer_.write(request, bytes);
  if (!keep_alive) {
    refuse(keep_alive.error());
    return;
  }
  {
    std::scoped_lock lock(response_mutex_);
    streaming_ = true;
    request_written_ = false;
    ++streamed_exchange_;
    streaming_ctx_.handler = std::move(handler);
    streaming_ctx_.on_complete = std::move(on_complete);
    streaming_ctx_.parser.reset();
  }
  write_encoded(std::move(bytes), *keep_alive, request.secret_body);
}

void
http_session::do_read()
{
  if (stopped_ || reading_.exchange(true)) {
    return;
  }
  if (!stream_->is_open()) {
    reading_ = false;
    return;
  }
  stream_->async_read_some(
    asio::buffer(input_buffer_), shared_from_this(), [this](std::error_code ec, std::size_t bytes_transferred) {
      on_read(ec, bytes_transferred);
    });
}

bool
http_session::log_received(std::error_code ec, std::size_t bytes_transferred)
{
  std::string message;
  if (ec == asio::error::operation_aborted || stopped_) {
    TW_LOG_PROTOCOL("[HTTP, IN] type={}, host=\"{}\", rc={}, bytes_received={}",
                    type_,
                    remote_address(),
                    outcome_text(ec, message),
                    bytes_transferred);
    return true;
  }
  if (reply_hidden_) {
    TW_LOG_PROTOCOL("[HTTP, IN] type={}, host=\"{}\", rc={}, bytes_received={} [hidden]",
                    type_,
                    remote_address(),
                    outcome_text(ec, message),
                    bytes_transferred);
    return false;
  }
  TW_LOG_PROTOCOL(
    "[HTTP, IN] type={}, host=\"{}\", rc={}, bytes_received={}{:a}",
    type_,
    remote_address(),
    outcome_text(ec, message),
    bytes_transferred,
    spdlog::to_hex(input_buffer_.begin(), input_buffer_.begin() + static_cast<std::ptrdiff_t>(bytes_transferred), 32));
  return false;
}

void
http_session::on_read(std::error_code ec, std::size_t bytes_transferred)
{
  if (log_received(ec, bytes_transferred)) {
    return;
  }
  touch();
  if (leave_idle_on_read()) {
    TW_LOG_DEBUG("{} {} while the connection was idle, stopping session",
                 log_prefix(),
                 ec ? fmt::format("read ended ({})", ec.message())
                    : fmt::format("{} unexpected bytes", bytes_transferred));
    stop();
    return;
  }
  if (ec) {
    TW_LOG_ERROR("{} IO error while reading from the socket: {}", log_prefix(), ec.message());
    // The server closed or reset the connection before its answer was complete: a network
    // failure, which nobody must take for a cancel of their own.
    stop_for(peer_closed());
    return;
  }
  const std::string_view data{ reinterpret_cast<const char*>(input_buffer_.data()), bytes_transferred };

  std::unique_lock lock(response_mutex_);
  if (!streaming_) {
    buffered_.pristine = false;
    auto result = buffered_.parser.feed(data);
    if (result.failure) {
      lock.unlock();
      stop_on_parse_failure(result);
      return;
    }
    if (!result.complete) {
      lock.unlock();
      reading_ = false;
      do_read();
      return;
    }
    auto handler = std::move(buffered_.handler);
    buffered_.handler = nullptr;
    auto response = std::move(buffered_.parser.response);
    buffered_.parser.reset();
    buffered_.pristine = true;
    lock.unlock();
    if (response.must_close_connection()) {
      keep_alive_ = false;
    }
    reading_ = false;
    if (handler) {
      handler({}, std::move(response));
    }
    return;
  }

  auto result = streaming_ctx_.parser.feed(data);
  if (result.failure) {
    lock.unlock();
    stop_on_parse_failure(result);
    return;
  }
  if (!result.headers_complete && !result.complete) {
    lock.unlock();
    reading_ = false;
    do_read();
    return;
  }
  // The head is in: hand the response over. A body that is not complete yet is pulled through
  // read_some, which continues with this session's parser.
  const bool complete = result.complete;
  io::http_streaming_response response{
    ctx_, streaming_ctx_.parser, complete ? nullptr : shared_from_this(), streamed_exchange_
  };
  streaming_ctx_.parser.body_chunk.clear();
  auto handler = std::move(streaming_ctx_.handler);
  streaming_ctx_.handler = nullptr;
  utils::movable_function<void()> on_complete{};
  if (complete) {
    on_complete = std::move(streaming_ctx_.on_complete);
    streaming_ctx_.on_complete = nullptr;
    streaming_ctx_.parser.reset();
  }
  lock.unlock();
  if (complete && response.must_close_connection()) {
    keep_alive_ = false;
  }
  reading_ = false;
  if (handler) {
    handler(bootstrap_result{}, response);
  }
  if (on_complete) {
    on_complete();
  }
}

void
http_session::read_some(read_some_handler&& handler)
{
  {
    std::scoped_lock lock(read_queue_mutex_);
    if (body_read_in_flight_) {
      body_read_queue_.emplace_back(std::move(handler));
      return;
    }
    body_read_in_flight_ = true;
    current_body_read_ = std::move(handler);
  }
  asio::dispatch(ctx_, [self = shared_from_this()]() { self->start_body_read(); });
}

void
http_session::start_body_read()
{
  if (stopped_ || !stream_->is_open()) {
    finish_body_read({}, false, request_canceled());
    return;
  }
  stream_->async_read_some(
    asio::buffer(input_buffer_), shared_from_this(), [this](std::error_code ec, std::size_t bytes_transferred) {
      on_body_read(ec, bytes_transferred);
    });
}

void
http_session::finish_body_read(std::string chunk, bool more, std::error_code ec)
{
  read_some_handler handler{};
  bool next = false;
  {
    std::scoped_lock lock(read_queue_mutex_);
    std::swap(handler, current_body_read_);
    if (body_read_queue_.empty()) {
      body_read_in_flight_ = false;
    } else {
      current_body_read_ = std::move(body_read_queue_.front());
      body_read_queue_.pop_front();
      next = true;
    }
  }
  if (next) {
    asio::post(ctx_, [self = shared_from_this()]() { self->start_body_read(); });
  }
  if (handler) {
    handler(std::move(chunk), more, ec);
  }
}

void
http_session::on_body_read(std::error_code ec, std::size_t bytes_transferred)
{
  if (log_received(ec, bytes_transferred)) {
    finish_body_read({}, false, request_canceled());
    return;
  }
  touch();
  if (ec) {
    TW_LOG_ERROR("{} IO error while reading from the socket: {}", log_prefix(), ec.message());
    finish_body_read({}, false, peer_closed());
    stop();
    return;
  }
  const std::string_view data{ reinterpret_cast<const char*>(input_buffer_.data()), bytes_transferred };
  std::string chunk;
  bool complete = false;
  std::optional<http_parser::feed_result> failure{};
  bool must_close = false;
  utils::movable_function<void()> on_complete{};
  {
    std::scoped_lock lock(response_mutex_);
    auto result = streaming_ctx_.parser.feed(data);
    if (result.failure) {
      failure = std::move(result);
    } else {
      chunk = std::move(streaming_ctx_.parser.body_chunk);
      streaming_ctx_.parser.body_chunk.clear();
      complete = result.complete;
      if (complete) {
        // the body no longer owns the session from here on
        ++streamed_exchange_;
        must_close = must_close_connection(streaming_ctx_.parser.headers);
        on_complete = std::move(streaming_ctx_.on_complete);
        streaming_ctx_.on_complete = nullptr;
        streaming_ctx_.handler = nullptr;
        streaming_ctx_.parser.reset();
      }
    }
  }
  if (failure) {
    // stopped before the reader hears of it, so the session is never handed back as usable; a body
    // whose framing breaks, or whose trailer fields pass the head's bound, is refused as a head is
    // on every road
    stop_on_parse_failure(*failure);
    finish_body_read({}, false, errc::make_error_code(errc::network::protocol_error));
    return;
  }
  if (complete) {
    if (must_close) {
      keep_alive_ = false;
    }
    // the exchange is over: the session goes back to its owner before the reader is told
    if (on_complete) {
      on_complete();
    }
  }
  finish_body_read(std::move(chunk), !complete, {});
}

std::error_code
http_session::refusal_of_stopped()
{
  std::scoped_lock lock(response_mutex_);
  // the refused request is the session's last exchange, and none of it was written
  request_written_ = false;
  return unsent_answer(stop_reason_);
}

void
http_session::fail_pending_response(std::error_code ec)
{
  // a request that never began to go out has not failed on this connection: its caller may send
  // it on another
  if (!request_written_) {
    ec = unsent_answer(ec);
  }
  streaming_response_handler streaming_handler{};
  utils::movable_function<void()> on_complete{};
  response_handler handler{};
  io::http_response partial{};
  {
    std::scoped_lock lock(response_mutex_);
    if (streaming_) {
      ++streamed_exchange_;
      std::swap(streaming_handler, streaming_ctx_.handler);
      std::swap(on_complete, streaming_ctx_.on_complete);
      streaming_ctx_.parser.reset();
    } else {
      std::swap(handler, buffered_.handler);
      partial = std::move(buffered_.parser.response);
      buffered_.parser.reset();
      buffered_.pristine = true;
    }
  }
  // called outside the lock, so a handler may start new work
  if (streaming_handler) {
    streaming_handler(ec, io::http_streaming_response{});
  }
  if (on_complete) {
    on_complete();
  }
  if (handler) {
    handler(ec, std::move(partial));
  }
}
} // namespace tarnwick::core::io

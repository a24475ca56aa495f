#pragma once

// The one lifecycle of an HTTP request of the core, from dispatch to its single completion:
// dispatch and overall deadlines, the span, metrics and telemetry, the write on the session and
// the resend a request type may ask for. Request types supply only what the contract names.
//
// Threading contract. Two sides drive a command, so it does not follow the key-value command's
// model of every step posted to the I/O thread:
// - the caller's thread: http_session_manager::execute runs the dispatch step (start,
//   set_configuration, attach_session, send_via_session) there, so that a check-out failure is
//   answered before execute returns; the thread that drains the deferred queue does the same; an
//   HTTP component operation's cancel calls cancel_with_error there, stopping the session at once.
// - the I/O thread: the timer completions, the response callback, the connect continuation (which
//   attaches a failover session and sends), and every resend step, posted to the I/O context
//   after the session has delivered the response that asked for it (a redispatch included).
// mutex_ guards the members declared after it, which both sides read and write: the handler, the
// session, the configuration snapshot, the span, the exchange-complete callback, the redispatch
// route, the two expiries, what was sent and whether it was, the thread in encode_to, an outcome
// parked meanwhile, and the exchange numbers and moves below. Nothing is called while it is held.
// A request whose connection closed before any of it was written moves: the redispatch route is
// posted to the I/O context from the response callback, and the moved exchange's end is not the
// command's: only the newest exchange, unmoved, ends the command's use of a session, whichever
// thread tells of an older exchange's end and however late.
// Exactly one outcome reaches the handler because whoever takes handler_ out under the lock
// delivers it, and every later path finds it empty. The two timers are touched on strand_ only.
// encoded_ is written by send, one exchange at a time: a resend is sent only after the previous
// exchange has delivered its response. send runs the request type's encode_to outside the lock,
// so a timer or a cancel is never held up by a caller's encoding; an outcome that such a path
// delivers meanwhile is parked under the lock and delivered by the encoding thread once encode_to
// has returned or thrown, so that the type's make_response never runs beside its encode_to (both
// may touch the request). An encode_to that throws fails the request with encoding_failure, as
// one that returns an error does. The other members are fixed at construction.

#include "core/bootstrap_result.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_command_telemetry.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_move_decision.hxx"
#include "core/io/http_request_contract.hxx"
#include "core/io/http_resend_decision.hxx"
#include "core/io/http_service_table.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_write_step.hxx"
#include "core/io/request_parent_span.hxx"
#include "core/io/retry_http_request.hxx"
#include "core/logger/logger.hxx"
#include "core/metrics/meter_wrapper.hxx"
#include "core/topology/configuration.hxx"
#include "core/tracing/request_span.hxx"
#include "core/tracing/tracer_wrapper.hxx"
#include "core/utils/deadline.hxx"
#include "core/utils/movable_function.hxx"
#include "core/utils/uuid.hxx"

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnwick::core::operations {
template<typename Request>
class http_command : public std::enable_shared_from_this<http_command<Request>>
{
  static_assert(check_http_request<Request>::value, "see the messages above");

public:
  using clock = std::chrono::steady_clock;
  using encoded_response_type = typename Request::encoded_response_type;
  using write_step = http_write_step<encoded_response_type>;
  // May raise priv::retry_http_request to have the request sent again (the handler then stays).
  using handler_type = utils::movable_function<void(bootstrap_result, encoded_response_type&&)>;

  http_command(asio::io_context& ctx,
               Request request,
               std::shared_ptr<tracing::tracer_wrapper> tracer,
               std::shared_ptr<metrics::meter_wrapper> meter,
               std::shared_ptr<app_telemetry_meter> app_telemetry_meter,
               std::chrono::milliseconds default_timeout,
               std::chrono::milliseconds dispatch_timeout)
    : ctx_{ ctx }
    , strand_{ asio::make_strand(ctx) }
    , deadline_{ strand_ }
    , dispatch_deadline_{ strand_ }
    , request_{ std::move(request) }
    , tracer_{ std::move(tracer) }
    , meter_{ std::move(meter) }
    , app_telemetry_meter_{ std::move(app_telemetry_meter) }
    , timeout_{ request_.timeout.value_or(default_timeout) }
    , client_context_id_{ request_.client_context_id.value_or(uuid::to_string(uuid::random())) }
    , parent_span_{ parent_span_of(request_) }
    , dispatch_timeout_{ dispatch_timeout }
  {
  }

  http_command(const http_command&) = delete;
  http_command& operator=(const http_command&) = delete;
  http_command(http_command&&) = delete;
  http_command& operator=(http_command&&) = delete;
  ~http_command() = default;

  [[nodiscard]] const Request& request() const noexcept { return request_; }
  [[nodiscard]] const std::string& client_context_id() const noexcept { return client_context_id_; }
  [[nodiscard]] std::chrono::milliseconds timeout() const noexcept { return timeout_; }

  // Opens the span, keeps the handler and arms both deadlines.
  void start(handler_type&& handler)
  {
    auto span =
      tracer_ ? tracer_->start_span(std::string{ io::http_service(request_.type).span_name }, parent_span_) : nullptr;
    if (span && span->uses_tags()) {
      span->add_tag("tw.service", std::string{ io::http_service(request_.type).service_attribute });
      span->add_tag("tw.operation_id", client_context_id_);
    }
    const auto now = clock::now();
    {
      std::scoped_lock lock(mutex_);
      span_ = std::move(span);
      handler_ = std::move(handler);
      dispatch_expiry_ = utils::saturating_deadline(now, dispatch_timeout_);
      deadline_expiry_ = utils::saturating_deadline(now, timeout_);
    }
    asio::dispatch(strand_, [self = this->shared_from_this()]() {
      if (self->finished()) {
        return;
      }
      self->arm_dispatch_deadline();
      self->arm_deadline();
    });
  }

  // The configuration that encode_to sees, taken by the dispatcher.
  void set_configuration(std::shared_ptr<const topology::configuration> config)
  {
    std::scoped_lock lock(mutex_);
    config_ = std::move(config);
  }

  void set_session(std::shared_ptr<io::http_session> session)
  {
    std::scoped_lock lock(mutex_);
    session_ = std::move(session);
  }

  // Attaches the session unless the command has completed; false (nothing attached) when it had.
  // Once attached, the session goes back with the command's outcome, so the dispatcher gives back
  // only a session that this refuses.
  [[nodiscard]] bool attach_session(std::shared_ptr<io::http_session> session)
  {
    std::scoped_lock lock(mutex_);
    if (!handler_) {
      return false;
    }
    session_ = std::move(session);
    return true;
  }

  [[nodiscard]] std::shared_ptr<io::http_session> session() const
  {
    std::scoped_lock lock(mutex_);
    return session_;
  }

  // How a resend reaches a node when the session that carried the request can take no more: the
  // dispatcher checks a session out again for the command. Without one the resend goes out on the
  // old session, and its failure is the answer. A request whose connection closed before any of it
  // was written moves by the same route; without one, the close is its answer.
  void on_redispatch(std::function<void(const std::shared_ptr<http_command>&)> redispatch)
  {
    std::scoped_lock lock(mutex_);
    redispatch_ = std::move(redispatch);
  }

  // Runs when the exchange no longer needs the session (streamed: after the body).
  void on_exchange_complete(utils::movable_function<void()>&& callback)
  {
    std::scoped_lock lock(mutex_);
    on_exchange_complete_ = std::move(callback);
  }

  // True once the handler has had its outcome.
  [[nodiscard]] bool completed() const { return finished(); }

  // True once either deadline lies in the past.
  [[nodiscard]] bool expired(clock::time_point now = clock::now()) const
  {
    std::scoped_lock lock(mutex_);
    return now > dispatch_expiry_ || now > deadline_expiry_;
  }

  // The dispatch deadline and the overall deadline.
  [[nodiscard]] std::pair<clock::time_point, clock::time_point> expiries() const
  {
    std::scoped_lock lock(mutex_);
    return { dispatch_expiry_, deadline_expiry_ };
  }

  // Sends on the attached session unless the command has already ended; false when it had.
  bool send_via_session()
  {
    std::shared_ptr<tarnwick::tracing::request_span> span{};
    std::shared_ptr<io::http_session> session{};
    {
      std::scoped_lock lock(mutex_);
      if (!handler_ || !session_) {
        return false;
      }
      sent_ = true;
      span = span_;
      session = session_;
    }
    asio::dispatch(strand_, [self = this->shared_from_this()]() { self->dispatch_deadline_.cancel(); });
    if (span && span->uses_tags()) {
      span->add_tag("tw.local_id", session->id());
    }
    send();
    return true;
  }

  // Encodes the request and writes it on the attached session. The encoder (and the capability
  // gate it may run) works on what this exchange owns, outside the lock; the lock is taken before
  // to read the session and the configuration, and after to publish what was sent, unless the
  // command has meanwhile ended.
  void send()
  {
    std::shared_ptr<io::http_session> session{};
    std::shared_ptr<const topology::configuration> config{};
    std::uint64_t exchange = 0;
    {
      std::scoped_lock lock(mutex_);
      if (!handler_ || !session_) {
        return;
      }
      session = session_;
      config = config_ ? config_ : empty_configuration();
      encoding_on_ = std::this_thread::get_id();
      exchange = ++exchange_;
    }
    // not cleared on a resend: what the encoder does not replace stays
    encoded_.type = request_.type;
    encoded_.client_context_id = client_context_id_;
    encoded_.timeout = timeout_;
    const auto& session_context = session->http_context();
    const http_command_context context{
      std::move(config), session_context.options, session_context.cache, session_context.hostname, session_context.port,
    };
    std::error_code ec{};
    bool threw = false;
    try {
      ec = request_.encode_to(encoded_, context);
      if (!ec) {
        encoded_.headers["client-context-id"] = client_context_id_;
      }
    } catch (...) {
      // an encoding that throws (out of memory) has refused the request, as an encoder that
      // returns an error does: the send goes on to its end, which alone delivers an outcome
      // parked meanwhile
      threw = true;
      ec = errc::make_error_code(errc::common::encoding_failure);
    }
    std::optional<parked_outcome> parked{};
    bool ended = false;
    {
      std::scoped_lock lock(mutex_);
      encoding_on_ = {};
      std::swap(parked, parked_);
      ended = !handler_;
      if (!ec && !ended) {
        sent_method_ = encoded_.method;
        sent_path_ = encoded_.path;
      }
    }
    if (parked || ec) {
      if (parked) {
        // a deadline or a cancel answered it while it was encoded: nothing is written
        deliver(std::move(parked->handler), std::move(parked->result), std::move(parked->response));
      } else {
        invoke_handler(ec, encoded_response_type{});
      }
      if (threw) {
        // once the caller has its answer, which a log line that fails as well must not keep back;
        // what was thrown may quote the request, so it is not written
        TW_LOG_WARNING(
          R"(HTTP request type threw while encoding: {}, client_context_id="{}")", request_.type, client_context_id_);
      }
      return;
    }
    if (ended) {
      return;
    }
    TW_LOG_TRACE(R"({} HTTP request: {}, method={}, path="{}", client_context_id="{}", timeout={}ms)",
                 session->log_prefix(),
                 request_.type,
                 encoded_.method,
                 encoded_.path,
                 client_context_id_,
                 timeout_.count());
    const auto start = clock::now();
    auto self = this->shared_from_this();
    write_step::write(
      *session,
      encoded_,
      [self, start, exchange](std::error_code error, encoded_response_type&& response) {
        self->on_response(error, std::move(response), start, exchange);
      },
      [self, exchange]() {
        utils::movable_function<void()> callback{};
        {
          std::scoped_lock lock(self->mutex_);
          if (exchange != self->exchange_ || exchange == self->moved_exchange_) {
            // The request has moved on: the exchange that answers it ends the command's use of a
            // session. An older exchange may end late (the thread that told of its close can be
            // overtaken by the I/O thread's next move), and by then another session is attached.
            return;
          }
          std::swap(callback, self->on_exchange_complete_);
        }
        if (callback) {
          callback();
        }
      });
  }

  // Delivers an outcome, once. The handler is taken out under the lock and called outside it.
  void invoke_handler(bootstrap_result result, encoded_response_type&& response)
  {
    auto handler = take_handler();
    if (handler) {
      deliver(std::move(handler), std::move(result), std::move(response));
    }
  }

  // Completes the command with `ec` and stops its session. The session is stopped before the
  // handler runs, so a handler that gives the session back never returns it to the pool. False
  // when the command had already completed (nothing is stopped then).
  bool cancel_with_error(std::error_code ec)
  {
    auto handler = take_handler();
    if (!handler) {
      return false;
    }
    if (auto session = this->session(); session) {
      session->stop();
    }
    deliver(std::move(handler), ec, encoded_response_type{});
    return true;
  }

  // The error context as far as the command knows it: what was sent, and where.
  [[nodiscard]] http_error_context error_context(std::error_code ec) const
  {
    http_error_context ctx{};
    ctx.ec = ec;
    ctx.client_context_id = client_context_id_;
    std::shared_ptr<io::http_session> session{};
    {
      std::scoped_lock lock(mutex_);
      ctx.method = sent_method_;
      ctx.path = sent_path_;
      session = session_;
    }
    if (session) {
      ctx.last_dispatched_from = session->local_address();
      ctx.last_dispatched_to = session->remote_address();
      ctx.hostname = session->http_context().hostname;
      ctx.port = session->http_context().port;
    }
    return ctx;
  }

private:
  static const std::shared_ptr<const topology::configuration>& empty_configuration()
  {
    static const auto empty = std::make_shared<const topology::configuration>();
    return empty;
  }

  [[nodiscard]] bool finished() const
  {
    std::scoped_lock lock(mutex_);
    return !handler_;
  }

  std::error_code timeout_error() const
  {
    const bool unambiguous =
      request_.is_idempotent() && !io::http_service(request_.type).overall_timeout_always_ambiguous;
    return errc::make_error_code(unambiguous ? errc::common::unambiguous_timeout : errc::common::ambiguous_timeout);
  }

  // strand only
  void arm_dispatch_deadline()
  {
    dispatch_deadline_.expires_at(dispatch_expiry_locked());
    dispatch_deadline_.async_wait([self = this->shared_from_this()](std::error_code ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      {
        std::scoped_lock lock(self->mutex_);
        if (self->sent_) {
          return;
        }
      }
      TW_LOG_DEBUG(R"(HTTP request timed out before dispatch: {}, client_context_id="{}")",
                   self->request_.type,
                   self->client_context_id_);
      self->cancel_with_error(errc::make_error_code(errc::common::unambiguous_timeout));
    });
  }

  // strand only; a resend arms it again for the time that remains
  void arm_deadline()
  {
    deadline_.expires_at(deadline_expiry_locked());
    deadline_.async_wait([self = this->shared_from_this()](std::error_code ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      TW_LOG_DEBUG(
        R"(HTTP request timed out: {}, client_context_id="{}")", self->request_.type, self->client_context_id_);
      self->cancel_with_error(self->timeout_error());
    });
  }

  clock::time_point dispatch_expiry_locked() const
  {
    std::scoped_lock lock(mutex_);
    return dispatch_expiry_;
  }

  clock::time_point deadline_expiry_locked() const
  {
    std::scoped_lock lock(mutex_);
    return deadline_expiry_;
  }

  // A type whose responses may ask for a resend keeps one span over all its sends: the span ends
  // once the handler has taken the final answer. Other types end it before the handler runs.
  static constexpr bool span_spans_resends = may_resend_v<Request>;

  handler_type take_handler()
  {
    handler_type handler{};
    {
      std::scoped_lock lock(mutex_);
      std::swap(handler, handler_);
    }
    if (!span_spans_resends || !handler) {
      end_span();
    }
    return handler;
  }

  static std::shared_ptr<tarnwick::tracing::request_span> parent_span_of(const Request& request)
  {
    if constexpr (has_parent_span_v<Request>) {
      return request.parent_span;
    } else {
      return {};
    }
  }

  void end_span()
  {
    std::shared_ptr<tarnwick::tracing::request_span> span{};
    {
      std::scoped_lock lock(mutex_);
      std::swap(span, span_);
    }
    if (span) {
      span->end();
    }
  }

  void deliver(handler_type&& handler, bootstrap_result result, encoded_response_type&& response)
  {
    {
      std::scoped_lock lock(mutex_);
      if (encoding_on_ != std::thread::id{} && encoding_on_ != std::this_thread::get_id()) {
        // the encoding thread delivers it once encode_to has returned
        parked_.emplace(parked_outcome{ std::move(handler), std::move(result), std::move(response) });
        return;
      }
    }
    const auto ec = error_code_of(result);
    const auto session = this->session();
    io::count_http_request(app_telemetry_meter_, session ? session->node_uuid() : std::string{}, request_.type, ec);
    try {
      handler(std::move(result), std::move(response));
    } catch (const priv::retry_http_request&) {
      resend(std::move(handler), ec);
      return;
    }
    end_span();
    cancel_timers();
  }

  // The handler stays for the outcome of what is sent next; what is sent next is decided once the
  // session has finished with the response that asked for the resend.
  void resend(handler_type&& handler, std::error_code ec)
  {
    {
      std::scoped_lock lock(mutex_);
      handler_ = std::move(handler);
    }
    asio::post(ctx_, [self = this->shared_from_this(), ec]() { self->resend_step(ec); });
  }

  // I/O thread
  void resend_step(std::error_code ec)
  {
    std::function<void(const std::shared_ptr<http_command>&)> redispatch{};
    io::resend_facts facts{};
    facts.outcome = ec;
    {
      std::scoped_lock lock(mutex_);
      if (!handler_) {
        // a deadline answered it meanwhile
        return;
      }
      facts.deadline_passed = clock::now() >= deadline_expiry_;
      // a session the server has closed, or is closing, takes no further request
      facts.session_takes_more = session_ && !session_->is_stopped() && session_->keep_alive();
      facts.can_redispatch = static_cast<bool>(redispatch_);
      redispatch = redispatch_;
    }
    switch (io::decide_resend(facts)) {
      case io::resend_step::deliver_final:
        TW_LOG_DEBUG(R"(Resend of an ended HTTP request not honoured: {}, client_context_id="{}", ec={})",
                     request_.type,
                     client_context_id_,
                     ec.message());
        if (auto handler = take_handler(); handler) {
          deliver_final(std::move(handler), ec);
        }
        return;
      case io::resend_step::time_out:
        cancel_with_error(timeout_error());
        return;
      case io::resend_step::redispatch:
        rearm_deadline();
        redispatch(this->shared_from_this());
        return;
      case io::resend_step::send_again:
        rearm_deadline();
        send();
        return;
    }
  }

  // A deadline or a stop cannot be resent: the handler hears it again without the response that
  // asked for the resend. A type that asks once more even then is not heard again.
  void deliver_final(handler_type&& handler, std::error_code ec)
  {
    try {
      handler(bootstrap_result{ ec }, encoded_response_type{});
    } catch (const priv::retry_http_request&) {
      TW_LOG_DEBUG(R"(HTTP request type asked to resend a final outcome: {}, client_context_id="{}", ec={})",
                   request_.type,
                   client_context_id_,
                   ec.message());
    }
    end_span();
    cancel_timers();
  }

  void rearm_deadline()
  {
    asio::dispatch(strand_, [self = this->shared_from_this()]() {
      if (!self->finished()) {
        self->arm_deadline();
      }
    });
  }

  void cancel_timers()
  {
    asio::dispatch(strand_, [self = this->shared_from_this()]() {
      self->dispatch_deadline_.cancel();
      self->deadline_.cancel();
    });
  }

  // True when the request moves to another connection, the one it was given having closed before
  // any of it was written; the move is then under way, and this exchange answers nothing.
  bool move_unsent(std::error_code ec, const std::shared_ptr<io::http_session>& session, std::uint64_t exchange)
  {
    io::move_facts facts{};
    facts.outcome = ec;
    facts.request_written = !session || session->request_written();
    std::function<void(const std::shared_ptr<http_command>&)> redispatch{};
    {
      std::scoped_lock lock(mutex_);
      if (!handler_) {
        return false;
      }
      facts.moves = moves_;
      facts.deadline_passed = clock::now() >= deadline_expiry_;
      facts.can_redispatch = static_cast<bool>(redispatch_);
      if (io::decide_move(facts) != io::move_step::move) {
        return false;
      }
      ++moves_;
      moved_exchange_ = exchange;
      redispatch = redispatch_;
    }
    // posted: the closing session is still unwinding the call that told of the close
    asio::post(ctx_, [self = this->shared_from_this(), redispatch = std::move(redispatch)]() {
      if (!self->finished()) {
        redispatch(self);
      }
    });
    TW_LOG_DEBUG(
      R"({} HTTP request moves to another connection ({} of {}): this one closed before the request was written: {}, client_context_id="{}")",
      session ? session->log_prefix() : std::string{},
      facts.moves + 1,
      io::max_request_moves,
      request_.type,
      client_context_id_);
    return true;
  }

  void on_response(std::error_code ec,
                   encoded_response_type&& response,
                   clock::time_point start,
                   std::uint64_t exchange)
  {
    if (ec == asio::error::operation_aborted) {
      invoke_handler(errc::make_error_code(errc::common::ambiguous_timeout), std::move(response));
      return;
    }
    const auto session = this->session();
    if (ec == errc::network::end_of_stream && move_unsent(ec, session, exchange)) {
      return;
    }
    const auto now = clock::now();
    io::record_http_latency(app_telemetry_meter_,
                            session ? session->node_uuid() : std::string{},
                            request_.type,
                            std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
    if (meter_) {
      metrics::metric_attributes attrs{};
      attrs.service = request_.type;
      attrs.operation = std::string{ Request::operation_name };
      attrs.ec = ec;
      meter_->record_value(std::move(attrs), start);
    }
    if (session) {
      finish_span(session->remote_address(), session->local_address());
    }
    const auto status = write_step::status(response);
    // a request whose body carries secrets may well have them echoed in the reply
    const bool hide_body = status == 200 || encoded_.secret_body;
    TW_LOG_TRACE(R"({} HTTP response: {}, client_context_id="{}", ec={}, status={}, body={})",
                 session ? session->log_prefix() : std::string{},
                 request_.type,
                 client_context_id_,
                 ec.message(),
                 status,
                 hide_body ? std::string{ "[hidden]" } : write_step::body_text(response));
    if (!ec) {
      ec = write_step::body_error(response);
    }
    // a complete exchange is the no-error outcome, not an error code that happens to be zero
    invoke_handler(ec ? bootstrap_result{ ec } : bootstrap_result{}, std::move(response));
  }

  void finish_span(const std::string& remote, const std::string& local)
  {
    std::shared_ptr<tarnwick::tracing::request_span> span{};
    {
      std::scoped_lock lock(mutex_);
      if (span_spans_resends) {
        span = span_;
      } else {
        std::swap(span, span_);
      }
    }
    if (!span) {
      return;
    }
    if (span->uses_tags()) {
      span->add_tag("tw.remote_socket", remote);
      span->add_tag("tw.local_socket", local);
    }
    if (!span_spans_resends) {
      span->end();
    }
  }

  asio::io_context& ctx_;
  // the deadline timers and their completions are serialised here
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer deadline_;
  asio::steady_timer dispatch_deadline_;
  Request request_;
  io::http_request encoded_{};
  std::shared_ptr<tracing::tracer_wrapper> tracer_;
  std::shared_ptr<metrics::meter_wrapper> meter_;
  std::shared_ptr<app_telemetry_meter> app_telemetry_meter_;
  const std::chrono::milliseconds timeout_;
  const std::string client_context_id_;
  const std::shared_ptr<tarnwick::tracing::request_span> parent_span_;
  const std::chrono::milliseconds dispatch_timeout_;

  // An outcome delivered while another thread encodes the request.
  struct parked_outcome
  {
    handler_type handler;
    bootstrap_result result;
    encoded_response_type response;
  };

  mutable std::mutex mutex_{};
  // the thread in encode_to, none outside it
  std::thread::id encoding_on_{};
  std::optional<parked_outcome> parked_{};
  std::shared_ptr<tarnwick::tracing::request_span> span_{};
  std::shared_ptr<io::http_session> session_{};
  std::shared_ptr<const topology::configuration> config_{};
  handler_type handler_{};
  utils::movable_function<void()> on_exchange_complete_{};
  std::function<void(const std::shared_ptr<http_command>&)> redispatch_{};
  clock::time_point dispatch_expiry_{};
  clock::time_point deadline_expiry_{};
  std::string sent_method_{};
  std::string sent_path_{};
  bool sent_{ false };
  // numbers the exchanges sent; the one whose request moved on, and how often it has moved
  std::uint64_t exchange_{ 0 };
  std::uint64_t moved_exchange_{ 0 };
  std::uint32_t moves_{ 0 };
};
} // namespace tarnwick::core::operations

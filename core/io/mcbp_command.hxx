#pragma once

// One key-value request in flight, written once for every request type: its deadline and retry
// timers, the collection-id lookup, the send and the decision on each reply, and one completion.
//
// Every step of a command runs on the I/O thread: `launch` starts it there, and the deadline
// sweep, the retry timer and the session completions run there too, so the command needs no lock
// of its own. The completion is taken out of `handler` once; a command without it has completed
// and is never written, re-armed or resolved again; its response's error context takes over the
// addresses it was last dispatched to and from, which nothing reads after completion (a late
// reply still reads the request's document id, which stays).
//
// The manager (the bucket) provides: client_id(), is_closed(), default_retry_strategy(),
// tracer(), meter(), app_telemetry_meter(), map_and_send(command) and fetch_config().

#include "core/error_codes.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/io/kv_command_retry.hxx"
#include "core/io/kv_deadline_queue.hxx"
#include "core/io/mcbp_command_telemetry.hxx"
#include "core/io/mcbp_message.hxx"
#include "core/io/mcbp_reply_decision.hxx"
#include "core/io/mcbp_request_contract.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/io/operation_id.hxx"
#include "core/logger/logger.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get_collection_id.hxx"
#include "core/protocol/durability_level.hxx"
#include "core/protocol/durability_timeout.hxx"
#include "core/protocol/frame_info_utils.hxx"
#include "core/protocol/hello_feature.hxx"
#include "core/protocol/status.hxx"
#include "core/tracing/attributes.hxx"
#include "core/tracing/request_span.hxx"
#include "core/tracing/span_names.hxx"
#include "core/tracing/tag_strings.hxx"
#include "core/tracing/tracer_wrapper.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tarnwick::core::operations {
// Waits shorter than this before the deadline are not worth a new collection-id lookup.
inline constexpr std::chrono::milliseconds unknown_collection_wait{ 500 };

template<typename Manager, typename Request>
struct mcbp_command : public std::enable_shared_from_this<mcbp_command<Manager, Request>>
{
  static_assert(check_kv_request<Request>::value);

  using encoded_request_type = typename Request::encoded_request_type;
  using encoded_response_type = typename Request::encoded_response_type;
  using handler_type = utils::movable_function<void(std::error_code, std::optional<io::mcbp_message>&&)>;
  static constexpr protocol::client_opcode opcode{ Request::traits.opcode };

  asio::io_context& io_ctx;
  // swept with the other commands' deadlines on the I/O context (no timer wait of its own)
  io::kv_deadline deadline;
  // made when a retry or a collection lookup first waits: most commands never wait (held apart so
  // that a command stays small enough for the allocator's fast per-thread cache)
  std::unique_ptr<asio::steady_timer> retry_backoff{};
  Request request;
  std::optional<std::uint32_t> opaque{};
  std::optional<io::mcbp_session> session{};
  handler_type handler{};
  std::shared_ptr<Manager> manager{};
  std::chrono::milliseconds timeout{};
  operation_id id{ static_cast<std::uint8_t>(opcode) };
  kv_command_span span{};
  std::optional<std::string> last_dispatched_from{};
  std::optional<std::string> last_dispatched_to{};
  // The time start() read, while the launch that called it is still mapping and sending the
  // command (see `launch`); a later write reads the clock itself.
  std::optional<std::chrono::steady_clock::time_point> launched_at{};

  // `req` is a Request, moved in or copied.
  template<typename R>
  mcbp_command(asio::io_context& ctx,
               std::shared_ptr<Manager> manager_,
               R&& req,
               std::chrono::milliseconds default_timeout)
    : io_ctx{ ctx }
    , deadline{ ctx }
    , request{ std::forward<R>(req) }
    , manager{ std::move(manager_) }
    , timeout{ request.timeout.value_or(default_timeout) }
  {
    if constexpr (Request::traits.durability) {
      if (request.durability_level != protocol::durability_level::none && timeout < protocol::durable_timeout_floor) {
        TW_LOG_DEBUG(
          R"(Timeout is too low for operation with durability, increasing to sensible value. timeout={}ms, floor={}ms, id="{}")",
          timeout.count(),
          protocol::durable_timeout_floor.count(),
          id);
        timeout = protocol::durable_timeout_floor;
      }
    }
  }

  [[nodiscard]] bool completed() const noexcept { return !handler; }

  // The timer of the waits between attempts, made on first use.
  [[nodiscard]] asio::steady_timer& retry_timer()
  {
    if (!retry_backoff) {
      retry_backoff = std::make_unique<asio::steady_timer>(io_ctx);
    }
    return *retry_backoff;
  }

  // Stores the completion and arms the deadline. Runs on the I/O thread.
  void start(handler_type&& completion)
  {
    // one reading of the clock starts the span and the deadline, and times the first write
    const auto now = std::chrono::steady_clock::now();
    if (const auto& tracer = manager->tracer(); tracer) {
      if constexpr (detail::has_parent_span<Request>::value) {
        span.start(tracer.get(), tracing::kv_span_name(opcode), request.parent_span, request.id.bucket(), now);
      } else {
        span.start(tracer.get(), tracing::kv_span_name(opcode), {}, request.id.bucket(), now);
      }
    }
    handler = std::move(completion);
    launched_at = now;
    // the queue holds the command until the deadline passes or is cancelled
    deadline.arm(
      io::kv_command_retry::saturating_expiry(now, timeout), timeout, this->shared_from_this(), [](void* owner) {
        static_cast<mcbp_command*>(owner)->cancel_with_reason(retry_reason::do_not_retry);
      });
  }

  // Completes the command with a timeout code; a request already written is withdrawn first.
  void cancel_with_reason(retry_reason reason)
  {
    if (opaque && session) {
      if (session->cancel(*opaque, asio::error::operation_aborted, reason)) {
        // the withdrawn request's completion has delivered the timeout already
        handler = nullptr;
      }
    }
    invoke_handler(timeout_code());
  }

  // The single completion step: cancels both timers, ends the span and calls the completion once.
  void invoke_handler(std::error_code ec, std::optional<io::mcbp_message>&& msg = {})
  {
    cancel_retry_wait();
    // released when this step is over: the queue's may be the last reference to the command
    const auto held_by_deadline = deadline.cancel();
    handler_type completion{};
    std::swap(completion, handler);
    span.end(msg ? &*msg : nullptr, session ? &*session : nullptr);
    if (!completion) {
      return;
    }
    count_kv_completion(manager->app_telemetry_meter(), session ? &*session : nullptr, request.id.bucket(), ec);
    if (ec == errc::common::unambiguous_timeout || ec == errc::common::ambiguous_timeout) {
      TW_LOG_TRACE(R"([{}] timeout operation id="{}", {}, key="{}", partition={}, time_left={})",
                   session ? session->log_prefix() : manager->client_id(),
                   id,
                   opcode,
                   request.id,
                   request.partition,
                   deadline.expiry() - std::chrono::steady_clock::now());
    }
    completion(ec, std::move(msg));
  }

  void send_to(io::mcbp_session new_session)
  {
    if (completed()) {
      return;
    }
    span.dispatching(session ? &*session : nullptr, new_session);
    session = std::move(new_session);
    send();
  }

  void send()
  {
    if (completed() || !session) {
      return;
    }
    opaque = session->next_opaque();
    request.opaque = *opaque;
    span.written(request.opaque);
    if (request.id.use_collections() && !request.id.collection_uid()) {
      if (session->supports_feature(protocol::hello_feature::collections)) {
        if (const auto uid = session->get_collection_uid(request.id.collection_path()); uid) {
          request.id.collection_uid(*uid);
        } else {
          TW_LOG_DEBUG(R"({} no cache entry for collection, resolve collection id for "{}", timeout={}ms, id="{}")",
                       session->log_prefix(),
                       request.id,
                       timeout.count(),
                       id);
          return resolve_collection_id();
        }
      } else if (!request.id.has_default_collection()) {
        return invoke_handler(errc::common::unsupported_operation);
      }
    }
    // the request's encoding writes the opaque and the partition from its record; it lives only
    // until its frame is written into the thread's buffer
    encoded_request_type encoded{};
    if (const auto ec = request.encode_to(encoded, session->context()); ec) {
      return invoke_handler(ec);
    }
    if constexpr (Request::traits.durability) {
      // the server gives up a little before this command does, so that its answer still arrives
      encoded.body().durability(request.durability_level, protocol::durability_frame_timeout(timeout));
    }
    // the first write made at once by the launch is timed from the launch's own clock reading
    const auto started = launched_at ? *std::exchange(launched_at, std::nullopt) : std::chrono::steady_clock::now();
    // this thread's reused buffer: the session copies a small frame out of it (or takes a large one)
    auto& frame = io::mcbp_session::frame_buffer();
    if (const auto ec = encoded.encode_request_packet(
          frame, Request::traits.compression && session->supports_feature(protocol::hello_feature::snappy));
        ec) {
      return invoke_handler(ec);
    }
    session->write_and_subscribe(
      request.opaque,
      std::move(frame),
      [self = this->shared_from_this(), started](std::error_code ec,
                                                 retry_reason reason,
                                                 io::mcbp_message&& msg,
                                                 const std::optional<key_value_error_map_info>&) {
        self->record_latency(ec, started);
        self->on_reply(ec, reason, std::move(msg));
      });
  }

  void handle_unknown_collection()
  {
    const auto time_left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline.expiry() - std::chrono::steady_clock::now());
    TW_LOG_DEBUG(R"({} unknown collection response for "{}", time_left={}ms, id="{}")",
                 session ? session->log_prefix() : manager->client_id(),
                 request.id,
                 time_left.count(),
                 id);
    request.retries.record_retry_reason(retry_reason::kv_collection_outdated);
    if (time_left < unknown_collection_wait) {
      return invoke_handler(idempotent_timeout_code());
    }
    retry_timer().expires_at(
      io::kv_command_retry::saturating_expiry(std::chrono::steady_clock::now(), unknown_collection_wait));
    retry_timer().async_wait([self = this->shared_from_this()](std::error_code ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      self->resolve_collection_id();
    });
  }

  void resolve_collection_id()
  {
    if (completed()) {
      return;
    }
    if (!session || session->is_stopped()) {
      return manager->map_and_send(this->shared_from_this());
    }
    protocol::client_request<protocol::get_collection_id_request_body> lookup{};
    lookup.opaque(session->next_opaque());
    lookup.body().collection_path(request.id.collection_path());
    std::vector<std::byte> frame;
    if (const auto ec = lookup.encode_request_packet(frame, false); ec) {
      return invoke_handler(ec);
    }
    session->write_and_subscribe(
      lookup.opaque(),
      std::move(frame),
      [self = this->shared_from_this()](
        std::error_code ec, retry_reason, io::mcbp_message&& msg, const std::optional<key_value_error_map_info>&) {
        self->on_collection_id(ec, std::move(msg));
      });
  }

private:
  // The app telemetry histogram of this request's latencies.
  [[nodiscard]] app_telemetry_latency latency_kind() const noexcept
  {
    if constexpr (Request::traits.latency == kv_latency_kind::retrieval) {
      return app_telemetry_latency::kv_retrieval;
    } else {
      if constexpr (Request::traits.durability) {
        if (request.durability_level != protocol::durability_level::none) {
          return app_telemetry_latency::kv_mutation_durable;
        }
      }
      return app_telemetry_latency::kv_mutation_nondurable;
    }
  }

  // Every reply counts, also one that arrives after the command completed. The span may end with
  // the reply's reading of the clock.
  void record_latency(std::error_code ec, std::chrono::steady_clock::time_point started)
  {
    span.replied(record_kv_latency(manager->app_telemetry_meter(),
                                   manager->meter(),
                                   session ? &*session : nullptr,
                                   request.id,
                                   Request::traits.operation_name,
                                   latency_kind(),
                                   ec,
                                   started));
  }

  [[nodiscard]] std::error_code idempotent_timeout_code() const
  {
    return Request::traits.idempotent ? errc::common::unambiguous_timeout : errc::common::ambiguous_timeout;
  }

  // Never written: nothing can have reached the server.
  [[nodiscard]] std::error_code timeout_code() const
  {
    return opaque ? idempotent_timeout_code() : std::error_code{ errc::common::unambiguous_timeout };
  }

  void retry(retry_reason reason, std::error_code ec)
  {
    io::kv_command_retry::maybe_retry(manager, this->shared_from_this(), reason, ec);
  }

  // A uid the server gave goes into the session's cache also when the command completed while the
  // lookup was in flight: the next command for the collection needs it as much. The session is the
  // one asked, since a command that waits for a lookup, or has completed, is never handed to another.
  void on_collection_id(std::error_code ec, io::mcbp_message&& msg)
  {
    std::uint32_t uid = 0;
    if (!ec) {
      try {
        protocol::client_response<protocol::get_collection_id_response_body> reply{ std::move(msg) };
        uid = reply.body().collection_uid();
      } catch (const std::system_error& e) {
        ec = e.code();
      }
      if (!ec && session) {
        session->update_collection_uid(request.id.collection_path(), uid);
      }
    }
    if (completed()) {
      return;
    }
    if (ec == asio::error::operation_aborted) {
      return invoke_handler(errc::common::ambiguous_timeout);
    }
    if (ec == errc::common::collection_not_found) {
      if (request.id.collection_uid()) {
        return invoke_handler(ec);
      }
      return handle_unknown_collection();
    }
    if (ec) {
      return invoke_handler(ec);
    }
    request.id.collection_uid(uid);
    send();
  }

  void cancel_retry_wait()
  {
    if (retry_backoff) {
      retry_backoff->cancel();
    }
  }

  void tag_orphan(const char* outcome) { span.orphaned(outcome); }

  // Carries out the decision on one outcome of a write (decide_kv_reply).
  void on_reply(std::error_code ec, retry_reason reason, io::mcbp_message&& msg)
  {
    cancel_retry_wait();
    if (completed()) {
      return;
    }
    kv_reply_facts reply{ ec, reason, classify_reply_frame(msg, opcode), msg.status() };
    std::optional<key_value_error_map_info> entry{};
    if (reply.frame == kv_reply_frame::of_request && !protocol::is_valid_status(reply.status) && session) {
      entry = session->decode_error_code(reply.status);
      reply.error_map_entry = entry ? &*entry : nullptr;
    }
    const auto decision = decide_kv_reply(reply, Request::traits);
    switch (decision.action) {
      case kv_reply_action::complete:
        return invoke_handler(ec, std::move(msg));
      case kv_reply_action::complete_withdrawn:
        tag_orphan("aborted");
        return invoke_handler(idempotent_timeout_code());
      case kv_reply_action::complete_canceled:
        tag_orphan("canceled");
        return invoke_handler(ec);
      case kv_reply_action::complete_protocol_error:
        TW_LOG_DEBUG(R"({} reply under opaque {} is not a response to {} (header {:02x} {:02x}), id="{}")",
                     session ? session->log_prefix() : manager->client_id(),
                     request.opaque,
                     opcode,
                     static_cast<std::uint8_t>(msg.header[0]),
                     static_cast<std::uint8_t>(msg.header[1]),
                     id);
        return invoke_handler(errc::network::protocol_error);
      case kv_reply_action::retry:
        return retry(decision.reason, ec);
      case kv_reply_action::refresh_config_and_retry:
        TW_LOG_DEBUG("{} server returned status 0x{:02x} ({}) meaning that the node does not serve data operations, "
                     "requesting new configuration and retrying",
                     session ? session->log_prefix() : manager->client_id(),
                     reply.status,
                     protocol::key_value_status_code::config_only);
        manager->fetch_config();
        return retry(decision.reason, ec);
      case kv_reply_action::resolve_collection:
        return handle_unknown_collection();
    }
  }
};

namespace detail {
// A request type whose data fields can be written into a response record whose context is already
// in place (`fill_response`), so that the context is made once, where the caller reads it.
template<typename Request, typename = void>
struct fills_response_in_place : std::false_type
{
};

template<typename Request>
struct fills_response_in_place<Request,
                               std::void_t<decltype(std::declval<const Request&>().fill_response(
                                 std::declval<typename Request::response_type&>(),
                                 std::declval<typename Request::encoded_response_type&&>()))>> : std::true_type
{
};

// The record made where the caller receives it, its context written in place: one named record
// and one return, so that nothing of it is moved on the way out.
template<typename Manager, typename Request, typename Encoded>
[[nodiscard]] typename Request::response_type
respond_in_place(mcbp_command<Manager, Request>& command, std::error_code ec, std::uint16_t status, Encoded&& decoded)
{
  typename Request::response_type response{};
  // the command has completed: the context takes over what it no longer needs
  impl::key_value_error_context_writer::fill(response.ctx, ec, status, std::move(command), decoded);
  // NOLINTNEXTLINE(bugprone-use-after-move): only the dispatch addresses were taken, not the request
  command.request.fill_response(response, std::forward<Encoded>(decoded));
  return response;
}
} // namespace detail

// The response record of a finished command, made as its completion runs (its context takes over
// nothing the command still needs afterwards). A reply that does not decode as the request type's response
// (wrong magic or opcode, lengths that do not fit) is a protocol error for this command.
template<typename Manager, typename Request>
[[nodiscard]] typename Request::response_type
make_command_response(mcbp_command<Manager, Request>& command,
                      std::error_code ec,
                      std::optional<io::mcbp_message>&& msg)
{
  using encoded_response_type = typename Request::encoded_response_type;
  using writer = impl::key_value_error_context_writer;
  const auto answer_without_reply = [&command](std::error_code code) {
    const encoded_response_type empty{};
    key_value_error_context ctx{};
    writer::fill(ctx, code, impl::no_reply_status, std::move(command), empty);
    // NOLINTNEXTLINE(bugprone-use-after-move): only the dispatch addresses were taken, not the request
    return command.request.make_response(std::move(ctx), empty);
  };
  if (!msg) {
    return answer_without_reply(ec);
  }
  const std::uint16_t status = msg->status();
  std::optional<encoded_response_type> decoded{};
  try {
    decoded.emplace(std::move(*msg), protocol::response_info{});
  } catch (const std::system_error&) {
    return answer_without_reply(errc::network::protocol_error);
  }
  if constexpr (detail::fills_response_in_place<Request>::value) {
    return detail::respond_in_place(command, ec, status, std::move(*decoded));
  } else {
    key_value_error_context ctx{};
    writer::fill(ctx, ec, status, std::move(command), *decoded);
    // a request type that can take the decoded reply over (its value, say) picks the rvalue overload
    // NOLINTNEXTLINE(bugprone-use-after-move): only the dispatch addresses were taken, not the request
    return command.request.make_response(std::move(ctx), std::move(*decoded));
  }
}

namespace detail {
// Counts the launches running inline on this thread, one inside another's completion: past a few
// the next one is posted, so that requests that complete at once cannot grow the stack.
class inline_launch_scope
{
public:
  inline_launch_scope() noexcept { ++depth(); }
  inline_launch_scope(const inline_launch_scope&) = delete;
  inline_launch_scope& operator=(const inline_launch_scope&) = delete;
  inline_launch_scope(inline_launch_scope&&) = delete;
  inline_launch_scope& operator=(inline_launch_scope&&) = delete;
  ~inline_launch_scope() { --depth(); }

  [[nodiscard]] bool allowed() const noexcept { return depth() <= max_depth; }

private:
  static constexpr int max_depth = 8;

  static int& depth() noexcept
  {
    thread_local int launches{ 0 };
    return launches;
  }
};

// A command launched with its caller's handler, kept in the command's own allocation. The
// completion the command stores points back at it with a plain pointer, small enough for the
// function wrapper to hold without an allocation of its own: the command is alive whenever its
// completion runs, since it runs the completion itself.
template<typename Manager, typename Request, typename Handler>
struct launched_command : public mcbp_command<Manager, Request>
{
  Handler caller;

  template<typename R, typename H>
  launched_command(asio::io_context& ctx,
                   std::shared_ptr<Manager> manager_,
                   R&& req,
                   std::chrono::milliseconds default_timeout,
                   H&& handler)
    : mcbp_command<Manager, Request>(ctx, std::move(manager_), std::forward<R>(req), default_timeout)
    , caller{ std::forward<H>(handler) }
  {
  }

  void answer(std::error_code ec, std::optional<io::mcbp_message>&& msg)
  {
    Handler answered = std::move(caller);
    // the command runs this completion itself, so it is alive throughout: no reference is taken
    answered(make_command_response(static_cast<mcbp_command<Manager, Request>&>(*this), ec, std::move(msg)));
  }
};
} // namespace detail

// Starts a command on the I/O thread and hands it to its manager there, so that every step of
// the command runs on that one thread whatever thread calls this: posted from another thread, at
// once on the I/O thread itself. `handler` receives the request type's response exactly once; a
// closed manager answers request_canceled at once. An rvalue request is moved into the command,
// an lvalue copied.
template<typename Manager, typename Request, typename Handler>
void
launch(asio::io_context& ctx,
       std::shared_ptr<Manager> manager,
       Request&& request,
       std::chrono::milliseconds default_timeout,
       Handler&& handler)
{
  using request_type = std::decay_t<Request>;
  using command_type = detail::launched_command<Manager, request_type, std::decay_t<Handler>>;
  if (manager->is_closed()) {
    const typename request_type::encoded_response_type empty{};
    return handler(
      request.make_response(impl::make_key_value_error_context(errc::common::request_canceled, request.id), empty));
  }
  std::shared_ptr<mcbp_command<Manager, request_type>> command = std::make_shared<command_type>(
    ctx, std::move(manager), std::forward<Request>(request), default_timeout, std::forward<Handler>(handler));
  const auto dispatch = [](const std::shared_ptr<mcbp_command<Manager, request_type>>& started) {
    started->start([launched = static_cast<command_type*>(started.get())](std::error_code ec,
                                                                          std::optional<io::mcbp_message>&& msg) {
      launched->answer(ec, std::move(msg));
    });
    started->manager->map_and_send(started);
    // a command deferred or retried from here is written later, and reads the clock then
    started->launched_at.reset();
  };
  // On the I/O thread already (a handler sending the next request, say) the command goes on at
  // once; a chain of commands that complete at once is cut by a post now and then.
  if (const detail::inline_launch_scope scope{}; scope.allowed() && ctx.get_executor().running_in_this_thread()) {
    return dispatch(command);
  }
  asio::post(ctx, [command, dispatch]() { dispatch(command); });
}
} // namespace tarnwick::core::operations

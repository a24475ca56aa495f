#include "core/quellar/pending_query_operation.hxx"

#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/pending_operation_connection_info.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/quellar/query_error_parser.hxx"
#include "core/quellar/query_request.hxx"
#include "core/utils/deadline.hxx"
#include "core/utils/json_access.hxx"
#include "core/utils/json_streaming_lexer_error.hxx"
#include "core/utils/uuid.hxx"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick::core::quellar {
namespace {
// At most `limit` bytes of `text`, not cut inside a UTF-8 sequence.
std::string
leading_text(const std::string& text, std::size_t limit)
{
  if (text.size() <= limit) {
    return text;
  }
  auto end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
    --end;
  }
  return text.substr(0, end);
}

// A query that the cluster's bootstrap failed: the bootstrap's text in the message and, in the
// context, that text with the host and port it is about when it names them (as the session
// manager keeps it: a host longer than DNS allows by its start and size).
error
bootstrap_failure(const impl::bootstrap_error& bootstrap, std::string_view what, const std::string& client_context_id)
{
  error err{ map_core_error(bootstrap.ec),
             fmt::format("{} due to a bootstrap error.  See logs for further details.  "
                         "bootstrap_error.message={}, client_context_id={}",
                         what,
                         bootstrap.message,
                         client_context_id) };
  auto& detail = err.ctx()["bootstrap_error"];
  detail["message"] = bootstrap.message;
  if (bootstrap.host) {
    detail["host"] = *bootstrap.host;
  }
  if (bootstrap.port) {
    detail["port"] = *bootstrap.port;
  }
  return err;
}
} // namespace

tl::expected<std::shared_ptr<pending_query_operation>, error>
pending_query_operation::create(const query_options& options,
                                asio::io_context& io,
                                http_component http,
                                std::chrono::milliseconds default_timeout)
{
  auto client_context_id = uuid::to_string(uuid::random());
  const auto timeout = options.timeout.value_or(default_timeout);
  auto body = build_query_body(options, client_context_id, timeout);
  if (!body) {
    return tl::unexpected(std::move(body.error()));
  }
  auto request = build_query_request(options, *body, client_context_id, timeout);
  return std::make_shared<pending_query_operation>(
    std::move(client_context_id), timeout, std::move(*body), std::move(request), io, std::move(http));
}

pending_query_operation::pending_query_operation(std::string client_context_id,
                                                 std::chrono::milliseconds timeout,
                                                 utils::json::value body,
                                                 http_request request,
                                                 asio::io_context& io,
                                                 http_component http)
  : client_context_id_{ std::move(client_context_id) }
  , timeout_{ timeout }
  , body_(std::move(body)) // braces would make a one-element array
  , request_{ std::move(request) }
  , io_{ io }
  , strand_{ asio::make_strand(io) }
  , deadline_timer_{ io }
  , retry_timer_{ io }
  , http_{ std::move(http) }
  , backoff_calculator_{ default_backoff_calculator }
{
}

pending_query_operation::~pending_query_operation() = default;

error
pending_query_operation::start(query_callback&& callback)
{
  {
    const std::scoped_lock lock(callback_mutex_);
    callback_ = std::move(callback);
  }
  {
    const std::scoped_lock lock(start_mutex_);
    starting_ = true;
  }
  deadline_ = utils::saturating_deadline(timeout_);
  // A close ends the query at once in whichever state it is, its timers included: nothing of it
  // may keep the I/O context busy after the close.
  auto subscription = http_.try_on_close([weak = weak_from_this()]() {
    if (auto self = weak.lock(); self) {
      {
        const std::scoped_lock lock(self->start_mutex_);
        if (self->starting_) {
          self->closed_while_starting_ = true;
          self->close_work_.emplace(self->io_.get_executor());
          return;
        }
      }
      self->end_on_close();
    }
  });
  if (!subscription) {
    // The close has run, and the I/O context may have run out of work for good: a deadline armed
    // or a handler posted now would wait there, holding the operation, until the context goes.
    // The query is refused as the closed cluster refuses its request, with nothing armed.
    auto err = refusal(tarnwick::errc::make_error_code(tarnwick::errc::network::cluster_closed));
    invoke_callback(std::nullopt, err);
    return err;
  }
  close_subscription_ = std::move(*subscription);
  arm_deadline();
  auto refused = dispatch();
  bool closed{ false };
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> close_work{};
  {
    const std::scoped_lock lock(start_mutex_);
    starting_ = false;
    closed = closed_while_starting_;
    if (close_work_) {
      close_work.emplace(std::move(*close_work_));
      close_work_.reset();
    }
  }
  if (closed && !refused) {
    asio::post(io_, [self = shared_from_this()]() { self->end_on_close(); });
  }
  // `close_work` lets the context go only now, once what start armed and posted is in its queue
  return refused;
}

void
pending_query_operation::end_on_close()
{
  end(error{ client_errc::canceled, "The query operation was canceled: its connection was shut down." });
}

// Called by start alone, before the first dispatch: until then nothing else touches the timers
// (a close heard meanwhile waits for start, and no one else holds the operation yet), so the
// deadline is armed from the calling thread, without a trip through the strand that would wake
// the I/O thread for it. Its handler and every later use of the timers run on the strand.
void
pending_query_operation::arm_deadline()
{
  deadline_timer_.expires_at(deadline_);
  deadline_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec) {
    if (ec == asio::error::operation_aborted) {
      return;
    }
    TW_LOG_DEBUG("Quellar Query request timed out. retry_attempts={}, client_context_id={}",
                 self->retry_attempts_,
                 self->client_context_id_);
    self->fail_with_timeout();
  }));
}

void
pending_query_operation::record_dispatch(const pending_operation* operation)
{
  if (const auto* info = dynamic_cast<const pending_operation_connection_info*>(operation); info != nullptr) {
    auto from = info->dispatched_from();
    auto to = info->dispatched_to();
    auto to_host = info->dispatched_to_host();
    if (to.empty()) {
      return;
    }
    const std::scoped_lock lock(dispatch_info_mutex_);
    last_dispatched_from_ = std::move(from);
    last_dispatched_to_ = std::move(to);
    last_dispatched_to_host_ = std::move(to_host);
  }
}

error
pending_query_operation::dispatch()
{
  std::uint64_t attempt = 0;
  {
    const std::scoped_lock lock(http_operation_mutex_);
    attempt = ++dispatched_attempts_;
  }
  auto started = http_.do_http_request(
    request_, [self = shared_from_this(), attempt](http_response response, bootstrap_result result) {
      self->on_response(attempt, std::move(response), std::move(result));
    });
  if (started) {
    // Where the attempt went is known now, also when its answer came before this returned and
    // the operation is not kept: the error context names the node either way.
    record_dispatch(started->get());
    std::shared_ptr<pending_operation> late{};
    utils::movable_function<void()> parked{};
    {
      const std::scoped_lock lock(http_operation_mutex_);
      returned_attempts_ = attempt;
      std::swap(parked, parked_answer_);
      // An attempt answered already (before do_http_request returned) is not kept: a later cancel
      // would otherwise stop the session that streams its rows, or a retry's attempt be lost.
      if (answered_attempts_ < attempt) {
        http_operation_ = std::move(*started);
        if (canceled_) {
          late = std::move(http_operation_);
        }
      }
    }
    if (late) {
      // canceled (or timed out) while this attempt was being sent
      late->cancel();
    }
    if (parked) {
      // on the I/O thread, as every answer is handled
      asio::post(io_, std::move(parked));
    }
    return {};
  }

  {
    // the caller hears of the refusal below, not of anything that came meanwhile
    const std::scoped_lock lock(http_operation_mutex_);
    returned_attempts_ = attempt;
    parked_answer_ = nullptr;
  }
  cleanup();
  auto err = refusal(started.error());
  invoke_callback(std::nullopt, err);
  return err;
}

error
pending_query_operation::refusal(const bootstrap_result& why) const
{
  TW_LOG_DEBUG("Failed to create the HTTP pending operation for the query. client_context_id={}", client_context_id_);
  if (const auto* bootstrap = std::get_if<impl::bootstrap_error>(&why); bootstrap != nullptr) {
    return bootstrap_failure(*bootstrap, "Failed to create the HTTP pending operation", client_context_id_);
  }
  return error{ map_core_error(error_code_of(why)),
                fmt::format("Failed to create the HTTP pending operation. client_context_id={}", client_context_id_) };
}

namespace {
// A response, or a failure of the connection it was to come on.
bool
came_from_the_node(const bootstrap_result& result)
{
  if (result.index() == 0) {
    return true;
  }
  const auto* ec = std::get_if<std::error_code>(&result);
  return ec != nullptr && ec->category() == core::impl::network_category();
}
} // namespace

void
pending_query_operation::on_response(std::uint64_t attempt, http_response response, bootstrap_result result)
{
  std::shared_ptr<pending_operation> operation{};
  {
    const std::scoped_lock lock(http_operation_mutex_);
    answered_attempts_ = attempt;
    // held only when dispatch stored this very attempt's operation before it was answered
    operation = std::move(http_operation_);
    if (!operation && returned_attempts_ < attempt && came_from_the_node(result)) {
      // Answered by the node before do_http_request returned, which alone knows where the attempt
      // went (the error contexts name that node): handled once it has returned. Refusals made
      // before anything was sent are answered here and now.
      parked_answer_ =
        [self = shared_from_this(), attempt, response = std::move(response), result = std::move(result)]() mutable {
          self->on_response(attempt, std::move(response), std::move(result));
        };
      return;
    }
  }
  if (canceled_) {
    // The cancel answers the caller itself: the request_canceled that its cancel of the HTTP
    // operation brings here must not get there first. A body nobody will read is let go.
    if (result.index() == 0) {
      response.close();
    }
    return;
  }
  if (const auto* bootstrap = std::get_if<impl::bootstrap_error>(&result); bootstrap != nullptr) {
    cleanup();
    invoke_callback(
      std::nullopt,
      bootstrap_failure(*bootstrap, "Failed to execute the HTTP request for the query", client_context_id_));
    return;
  }
  if (const auto* ec = std::get_if<std::error_code>(&result); ec != nullptr) {
    const auto mapped = map_core_error(*ec);
    if (mapped == errc::timeout) {
      record_dispatch(operation.get());
      fail_with_timeout();
      return;
    }
    TW_LOG_DEBUG("Failed to execute the HTTP request for the query. client_context_id={}, ec={}",
                 client_context_id_,
                 mapped.message());
    cleanup();
    error err{ mapped,
               mapped == tarnwick::errc::network::protocol_error
                 ? fmt::format("The reply to the query is not HTTP that the client can read; the log names the "
                               "fault. client_context_id={}",
                               client_context_id_)
                 : fmt::format("Failed to execute the HTTP request for the query. client_context_id={}",
                               client_context_id_) };
    if (mapped.category() == core::impl::network_category()) {
      // the node closed or reset the connection, or did not answer in HTTP: which node it was is
      // the first thing to know
      record_dispatch(operation.get());
      enrich_error_context(err);
    }
    invoke_callback(std::nullopt, err);
    return;
  }
  record_dispatch(operation.get());
  row_streamer streamer(io_, response, "/results/^", client_context_id_);
  // the stream outlives the operation's part in it: it ends on a close by itself
  streamer.keep_close_subscription(http_.on_close(streamer.end_hook()));
  {
    const std::scoped_lock lock(streamer_mutex_);
    awaiting_header_.emplace(streamer);
  }
  // The streamer keeps this handler until the header comes, which a stalled body may never
  // bring: holding the streamer here would keep it alive with its lexer for good. The operation
  // holds it instead, and lets go of it on a cancel or at the deadline.
  streamer.start([self = shared_from_this(), response](std::string header, std::error_code ec) {
    self->on_header(response, header, ec);
  });
}

void
pending_query_operation::on_header(const http_response& response, const std::string& header, std::error_code ec)
{
  std::optional<row_streamer> taken{};
  {
    const std::scoped_lock lock(streamer_mutex_);
    taken.swap(awaiting_header_);
  }
  if (!taken) {
    // canceled, and the stream with it
    return;
  }
  auto streamer = std::move(*taken);
  if (canceled_) {
    streamer.cancel();
    return;
  }
  if (ec) {
    error err{ map_core_error(ec) };
    if (ec.category() == core::impl::streaming_json_lexer_category()) {
      // An HTML or plain-text error page: its status and first bytes tell what answered.
      err.message = fmt::format("The query response is not the JSON document expected (HTTP status {}: {}). "
                                "client_context_id={}",
                                response.status_code(),
                                ec.message(),
                                client_context_id_);
      err.ctx()["http_status"] = std::to_string(response.status_code());
      err.ctx()["body"] = leading_text(streamer.body_prefix(), 256);
      enrich_error_context(err);
    } else if (err.ec.category() == core::impl::network_category()) {
      err.message = err.ec == tarnwick::errc::network::protocol_error
                      ? fmt::format("The query response stopped being HTTP that the client can read before its rows "
                                    "began; the log names the fault. client_context_id={}",
                                    client_context_id_)
                      : fmt::format("The connection ended before the query response's rows began. client_context_id={}",
                                    client_context_id_);
      err.ctx()["http_status"] = std::to_string(response.status_code());
      enrich_error_context(err);
    }
    fail_now(err);
    return;
  }
  // Most headers report no errors: those are read through without building the document, which
  // only the error parser needs.
  std::optional<utils::json::value> parsed{};
  try {
    if (!utils::json::object_without_member(header, "errors")) {
      parsed = utils::json::parse_json_text(header);
    }
  } catch (const utils::json::parse_error& e) {
    fail_now(error{ errc::generic_quellar_error,
                    fmt::format("Could not parse the query response: {}", utils::json::failure_kind_and_position(e)) });
    return;
  }
  parsed_query_error outcome{};
  if (parsed) {
    outcome = parse_query_error(
      response.status_code(), *parsed, client_context_id_, [this](error& target) { enrich_error_context(target); });
  }
  auto& [err, retriable] = outcome;
  if (retriable) {
    TW_LOG_DEBUG("Attempting to retry failed request. client_context_id={}, ec={}, message={}",
                 client_context_id_,
                 err.ec.message(),
                 err.message);
    last_error_ = std::move(err);
    maybe_retry();
    return;
  }
  if (err) {
    TW_LOG_DEBUG("Query request failed (not retriable). client_context_id={}, ec={}, message={}",
                 client_context_id_,
                 err.ec.message(),
                 err.message);
    fail_now(err);
    return;
  }
  const auto left = time_left();
  if (left <= clock::duration::zero()) {
    TW_LOG_DEBUG("Quellar Query request timed out before streaming rows could complete. client_context_id={}",
                 client_context_id_);
    fail_with_timeout();
    return;
  }
  streamer.set_completion_handler([self = shared_from_this()]() { self->cleanup(); });
  // once the document has ended, its body's end (the last chunk) is waited for no longer than a
  // pooled connection would be kept idle, counted from the document's end, nor past the deadline
  streamer.set_streamer_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                http_.idle_connection_timeout());
  query_stream_origin origin{ response.status_code(), client_context_id_, {}, {} };
  {
    const std::scoped_lock lock(dispatch_info_mutex_);
    origin.last_dispatched_to = last_dispatched_to_;
    origin.last_dispatched_from = last_dispatched_from_;
  }
  invoke_callback(query_result{ std::move(streamer), std::move(origin) }, error{});
}

void
pending_query_operation::maybe_retry()
{
  if (canceled_) {
    return;
  }
  const auto backoff = backoff_calculator_(retry_attempts_);
  if (backoff >= time_left()) {
    TW_LOG_DEBUG(
      "Not retrying query as backoff would exceed deadline. client_context_id={}, retry_attempts={}, backoff={}ms",
      client_context_id_,
      retry_attempts_,
      backoff.count());
    fail_with_timeout();
    return;
  }
  TW_LOG_DEBUG("Scheduling query retry. client_context_id={}, backoff={}ms", client_context_id_, backoff.count());
  asio::dispatch(strand_, [self = shared_from_this(), backoff]() {
    // a cancel that came first has already cleaned up: nothing may be armed after it
    if (self->canceled_) {
      return;
    }
    self->retry_timer_.expires_after(backoff);
    self->retry_timer_.async_wait(asio::bind_executor(self->strand_, [self](std::error_code ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      self->on_retry_timer();
    }));
  });
}

void
pending_query_operation::on_retry_timer()
{
  if (canceled_) {
    return;
  }
  ++retry_attempts_;
  // The map's "host:port" of the node that answered last: the session manager compares the
  // nodes' endpoints in that form, which the socket's remote address need not match.
  {
    const std::scoped_lock lock(dispatch_info_mutex_);
    request_.endpoint_to_avoid = last_dispatched_to_host_;
  }
  refresh_timeout();
  const auto* errors = utils::json::find(last_error_.ctx(), "errors");
  TW_LOG_DEBUG("Retrying Query: client_context_id={}, http_timeout={}ms, retry_attempt={}, errors={}",
               client_context_id_,
               request_.timeout.count(),
               retry_attempts_,
               errors != nullptr ? utils::json::json_to_text(*errors) : std::string{ "[]" });
  if (auto err = dispatch(); err) {
    invoke_callback(std::nullopt, err);
  }
}

void
pending_query_operation::fail_with_timeout()
{
  // An attempt sent on a connection opened for it had no address when it was dispatched; by now
  // it has one, unless the connection never came up (and then the fields stay empty).
  std::shared_ptr<pending_operation> operation{};
  {
    const std::scoped_lock lock(http_operation_mutex_);
    operation = http_operation_;
  }
  record_dispatch(operation.get());
  error err{ errc::timeout };
  enrich_error_context(err);
  invoke_callback(std::nullopt, err);
  cancel();
}

void
pending_query_operation::enrich_error_context(error& err) const
{
  auto& ctx = err.ctx();
  ctx["retry_attempts"] = retry_attempts_;
  {
    const std::scoped_lock lock(dispatch_info_mutex_);
    ctx["last_dispatched_to"] = last_dispatched_to_;
    ctx["last_dispatched_from"] = last_dispatched_from_;
  }
  if (err.ec == errc::timeout && last_error_) {
    if (const auto* errors = utils::json::find(last_error_.ctx(), "errors"); errors != nullptr) {
      ctx["last_errors"] = *errors;
    }
  }
}

void
pending_query_operation::refresh_timeout()
{
  set_query_timeout(body_, request_, std::chrono::duration_cast<std::chrono::milliseconds>(time_left()));
}

void
pending_query_operation::cancel()
{
  end(canceled_by_caller());
}

void
pending_query_operation::end(const error& err)
{
  canceled_.exchange(true);
  TW_LOG_DEBUG("Canceling pending query operation. client_context_id={}", client_context_id_);
  cleanup();
  std::shared_ptr<pending_operation> operation{};
  {
    const std::scoped_lock lock(http_operation_mutex_);
    operation = std::move(http_operation_);
  }
  if (operation) {
    operation->cancel();
  }
  std::optional<row_streamer> streamer{};
  {
    const std::scoped_lock lock(streamer_mutex_);
    streamer.swap(awaiting_header_);
  }
  if (streamer) {
    streamer->cancel();
  }
  invoke_callback(std::nullopt, err);
}

void
pending_query_operation::cleanup()
{
  TW_LOG_DEBUG("Cleaning up pending query operation timers, client_context_id={}", client_context_id_);
  asio::dispatch(strand_, [self = shared_from_this()]() {
    self->retry_timer_.cancel();
    self->deadline_timer_.cancel();
  });
}

void
pending_query_operation::fail_now(const error& err)
{
  // the deadline has nothing left to end: its timer goes now, not when it fires
  cleanup();
  invoke_callback(std::nullopt, err);
}

void
pending_query_operation::invoke_callback(std::optional<query_result> result, const error& err)
{
  const std::scoped_lock lock(callback_mutex_);
  auto callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) {
    callback(std::move(result), err);
  }
}

pending_query_operation::clock::duration
pending_query_operation::time_left() const
{
  const auto now = clock::now();
  return deadline_ <= now ? clock::duration::zero() : deadline_ - now;
}
} // namespace tarnwick::core::quellar

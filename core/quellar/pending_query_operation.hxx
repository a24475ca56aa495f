#pragma once

// One running query, from its first dispatch to its single completion.

#include "core/bootstrap_result.hxx"
#include "core/http_component.hxx"
#include "core/http_request.hxx"
#include "core/http_response.hxx"
#include "core/pending_operation.hxx"
#include "core/quellar/error.hxx"
#include "core/quellar/query_backoff.hxx"
#include "core/quellar/query_component.hxx"
#include "core/quellar/query_options.hxx"
#include "core/row_streamer.hxx"
#include "core/utils/close_hooks.hxx"
#include "core/utils/json.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <nlohmann/json.hpp>

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::core::quellar {
// Completes its callback at most once, whatever races between the response, the deadline, a
// retry and a cancel. Every handler it hands out holds a shared reference to it, so it must be
// owned by a shared pointer before start.
class pending_query_operation
  : public std::enable_shared_from_this<pending_query_operation>
  , public pending_operation
{
public:
  // The operation for `options`, its body and request built, or client_errc::invalid_argument
  // for an option that cannot go into the body (then no operation exists).
  [[nodiscard]] static tl::expected<std::shared_ptr<pending_query_operation>, error> create(
    const query_options& options,
    asio::io_context& io,
    http_component http,
    std::chrono::milliseconds default_timeout);

  // Use create.
  pending_query_operation(std::string client_context_id,
                          std::chrono::milliseconds timeout,
                          utils::json::value body,
                          http_request request,
                          asio::io_context& io,
                          http_component http);
  ~pending_query_operation() override;

  pending_query_operation(const pending_query_operation&) = delete;
  pending_query_operation& operator=(const pending_query_operation&) = delete;
  pending_query_operation(pending_query_operation&&) = delete;
  pending_query_operation& operator=(pending_query_operation&&) = delete;

  // Arms the deadline and sends the first attempt; the error that kept it from being sent (the
  // callback has then been given it too), else the no-error value. On a cluster whose close has
  // run, it answers cluster_closed at once and leaves nothing armed, posted or hung on the close.
  error start(query_callback&& callback);

  // Ends the operation with client_errc::canceled (a no-op for the caller once it completed).
  void cancel() override;

  [[nodiscard]] const std::string& client_context_id() const override { return client_context_id_; }

private:
  using clock = std::chrono::steady_clock;

  // What a cancel does, with `err` for a caller still waiting; the timers go in any case.
  void end(const error& err);
  void end_on_close();
  error dispatch();
  void record_dispatch(const pending_operation* operation);
  void on_response(std::uint64_t attempt, http_response response, bootstrap_result result);
  void on_header(const http_response& response, const std::string& header, std::error_code ec);
  void maybe_retry();
  void on_retry_timer();
  void fail_with_timeout();
  void enrich_error_context(error& err) const;
  void refresh_timeout();
  void cleanup();
  void invoke_callback(std::optional<query_result> result, const error& err);
  // What the caller hears of a request that the HTTP component would not take.
  [[nodiscard]] error refusal(const bootstrap_result& why) const;
  void fail_now(const error& err);
  void arm_deadline();
  [[nodiscard]] clock::duration time_left() const;

  std::string client_context_id_;
  std::chrono::milliseconds timeout_;
  // kept so that a retry can rewrite its "timeout"
  utils::json::value body_;
  http_request request_;
  asio::io_context& io_;
  // The timers are touched by the I/O thread and by cancel (any thread): only through the strand,
  // once start has armed the deadline (before anything else can reach them).
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer deadline_timer_;
  asio::steady_timer retry_timer_;
  // written by start before the first dispatch, read-only afterwards
  clock::time_point deadline_{};
  // A copy of the component's handle: an operation whose handlers still run keeps it alive.
  http_component http_;
  std::mutex callback_mutex_{};
  query_callback callback_{};
  std::mutex http_operation_mutex_{};
  std::shared_ptr<pending_operation> http_operation_{};
  // attempts sent and answered so far, numbered from 1 (guarded by http_operation_mutex_)
  std::uint64_t dispatched_attempts_{ 0 };
  std::uint64_t answered_attempts_{ 0 };
  // attempts whose do_http_request has returned (guarded by http_operation_mutex_)
  std::uint64_t returned_attempts_{ 0 };
  // The answer of an attempt that came before its do_http_request returned: where the attempt went
  // is known only once it has, so dispatch posts this then (guarded by http_operation_mutex_).
  utils::movable_function<void()> parked_answer_{};
  // the stream of the answered attempt until its header has come
  std::mutex streamer_mutex_{};
  std::optional<row_streamer> awaiting_header_{};
  std::atomic_bool canceled_{ false };
  query_backoff_calculator backoff_calculator_;
  // Written only by the response, header and retry handlers, which follow one another.
  std::uint64_t retry_attempts_{ 0 };
  // where the last attempt went, written by the dispatching thread and the I/O thread
  mutable std::mutex dispatch_info_mutex_{};
  std::string last_dispatched_to_{};
  std::string last_dispatched_to_host_{};
  std::string last_dispatched_from_{};
  error last_error_{};
  // hangs end on the cluster's close from start on; written by start only
  utils::close_hooks::subscription close_subscription_{};
  // A close heard while start runs waits for start's first dispatch: a refused query is answered
  // with its refusal, on the caller's thread; a dispatched one is then ended on the I/O thread.
  // Meanwhile the close keeps the I/O context from running out of work, so that what start arms
  // and posts after it still runs.
  std::mutex start_mutex_{};
  bool starting_{ false };
  bool closed_while_starting_{ false };
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> close_work_{};
};
} // namespace tarnwick::core::quellar

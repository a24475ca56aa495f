/*
 * run() hands a request and a completion handler to launch, then blocks on a future until the
 * handler delivers the response, so another thread must be running the io_context. On the way the
 * command passes through the manager's map_and_send, which cancels it, leaves it unsent or sends
 * it, depending on two flags a test can flip meanwhile. The response carries only the error
 * context, which is all a test can check.
 */
#pragma once

// A key-value command run against the test cluster through a manager that owns one session of
// its own (the bucket's mapping stands aside), and a NOOP request type of either idempotency.

#include "../config_tracker/tracker_harness.hxx"
#include "../kv_session/session_harness.hxx"

#include "core/best_effort_retry_strategy.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/io/mcbp_command.hxx"
#include "core/operations/kv_request_fields.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_noop.hxx"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::test::kv_command {
struct noop_response_body
{
  static constexpr core::protocol::client_opcode opcode{ core::protocol::client_opcode::noop };
  // a failure's value is left to the error details
  bool parse(const core::protocol::response_frame& frame)
  {
    return frame.status == core::protocol::key_value_status_code::success;
  }
};

struct noop_response
{
  core::key_value_error_context ctx{};
};

template<bool idempotent, bool retry_locked = true>
struct noop_request
{
  // Built by a lambda called on the spot, so both template flags are settled at compile time:
  // noop_request<false, false> passes through not_idempotent() and then fails_when_locked(), while
  // noop_request<true> keeps the row as of() made it.
  static constexpr core::operations::kv_request_traits traits = [] {
    auto row = core::operations::kv_request_traits::of(core::protocol::client_opcode::noop, "noop");
    row = idempotent ? row : row.not_idempotent();
    return retry_locked ? row : row.fails_when_locked();
  }();
  using encoded_request_type = core::protocol::client_request<core::protocol::mcbp_noop_request_body>;
  using encoded_response_type = core::protocol::client_response<noop_response_body>;
  using response_type = noop_response;

  core::document_id id{ "default", "noop-key" };
  std::uint16_t partition{ 0 };
  std::uint32_t opaque{ 0 };
  std::optional<std::chrono::milliseconds> timeout{};
  // Takes the same flag as the traits, so the two cannot disagree on idempotency.
  core::io::retry_context<idempotent> retries{ "noop", {} };

  std::error_code encode_to(encoded_request_type& encoded, core::mcbp_context&& /* context */)
  {
    core::operations::encode_request_header(encoded, *this);
    return {};
  }

  [[nodiscard]] response_type make_response(core::key_value_error_context&& ctx,
                                            const encoded_response_type& /* encoded */) const
  {
    return { std::move(ctx) };
  }
};

// Sends every command to its one session; `hold` keeps commands waiting as a bucket without a
// configuration does, `closed` cancels them as a closed bucket does.
class single_session_manager
{
public:
  explicit single_session_manager(core::io::mcbp_session session)
    : session_{ std::move(session) }
  {
  }

  // Atomic because a test sets these from its own thread while a command may be retried on the io
  // thread.
  std::atomic_bool hold{ false };
  std::atomic_bool closed{ false };

  [[nodiscard]] const std::string& client_id() const { return client_id_; }
  [[nodiscard]] bool is_closed() const { return closed; }
  [[nodiscard]] std::shared_ptr<retry_strategy> default_retry_strategy() const { return strategy_; }
  [[nodiscard]] std::shared_ptr<core::tracing::tracer_wrapper> tracer() const { return nullptr; }
  [[nodiscard]] std::shared_ptr<core::metrics::meter_wrapper> meter() const { return nullptr; }
  [[nodiscard]] std::shared_ptr<core::app_telemetry_meter> app_telemetry_meter() const { return nullptr; }
  // Nothing to refresh: map_and_send has one session to choose from, whatever the configuration
  // says.
  void fetch_config() {}

  template<typename Command>
  void map_and_send(const std::shared_ptr<Command>& command)
  {
    // Tested before hold, so a manager with both flags set cancels.
    if (closed) {
      return command->cancel_with_reason(retry_reason::do_not_retry);
    }
    if (hold) {
      // The command is not queued here, so clearing hold later does not send it; unless something
      // else ends it, its deadline does.
      return;
    }
    // Both addresses are set before sending, since the reply may be handled on another thread as
    // soon as send_to has written the request.
    command->last_dispatched_to = session_.bootstrap_address();
    command->last_dispatched_from = session_.local_address();
    command->send_to(session_);
  }

  core::io::mcbp_session& session() { return session_; }

private:
  std::string client_id_{ "kv-command-test" };
  std::shared_ptr<retry_strategy> strategy_{ make_best_effort_retry_strategy(controlled_backoff) };
  core::io::mcbp_session session_;
};

// Launches one request and waits for its response (a failed test after 20 s).
template<typename Request, typename Response = typename Request::response_type>
Response
run(asio::io_context& ctx,
    const std::shared_ptr<single_session_manager>& manager,
    Request request,
    std::chrono::milliseconds default_timeout = std::chrono::seconds(5))
{
  // Shared with the handler, which may still run after the wait below has given up and this frame
  // is gone.
  auto promise = std::make_shared<std::promise<Response>>();
  auto future = promise->get_future();
  core::operations::launch(ctx, manager, std::move(request), default_timeout, [promise](Response&& response) {
    promise->set_value(std::move(response));
  });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "no response in 20 s";
    // ADD_FAILURE does not stop the test, so the caller goes on with a default-constructed
    // response.
    return {};
  }
  return future.get();
}
} // namespace tarnwick::test::kv_command

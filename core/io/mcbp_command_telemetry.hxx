#pragma once

// What one key-value command reports besides its response: its span, a latency per reply (the
// meter's operation metric and the app telemetry histogram of its kind) and one count per
// completion. A command calls these on the one thread that runs all of its steps.

#include "core/metrics/app_telemetry_kind.hxx"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core {
class app_telemetry_meter;
class document_id;
namespace io {
struct mcbp_message;
class mcbp_session;
} // namespace io
namespace metrics {
class meter_wrapper;
} // namespace metrics
namespace tracing {
class threshold_logging_tracer;
class tracer_wrapper;
} // namespace tracing
} // namespace tarnwick::core

namespace tarnwick::tracing {
class request_span;
} // namespace tarnwick::tracing

namespace tarnwick::core::operations {
// The span of one key-value command: started with the command, told where each attempt went and
// under which opaque it was written, ended once when the command completes.
//
// A tracer the application brings gets its span and every tag as it comes. The built-in threshold
// tracer reads a key-value span only when it ends orphaned or over the key-value threshold, and
// then only the first dispatch's addresses and session id, the first opaque and the server
// duration: for it the span is a start time and those facts, and a span of the tracer's is made
// only for a report. The no-op tracer's spans are never read: with it nothing is kept.
//
// The tracer must outlive the span: the command's manager keeps it.
class kv_command_span
{
public:
  kv_command_span() = default;
  kv_command_span(const kv_command_span&) = delete;
  kv_command_span& operator=(const kv_command_span&) = delete;
  kv_command_span(kv_command_span&&) = delete;
  kv_command_span& operator=(kv_command_span&&) = delete;
  ~kv_command_span() = default;

  // `name` views a string that outlives the span (the opcode's span name); `now` is a reading of
  // the steady clock, taken by the caller for its own use as well.
  void start(tracing::tracer_wrapper* tracer,
             std::string_view name,
             const std::shared_ptr<::tarnwick::tracing::request_span>& parent,
             const std::string& bucket,
             std::chrono::steady_clock::time_point now);

  // Before an attempt is handed to `next`; `previous` is the session of the attempt before, if any.
  void dispatching(const io::mcbp_session* previous, const io::mcbp_session& next)
  {
    if (span_) {
      tag_dispatch(next);
    } else if (threshold_ != nullptr && previous != nullptr && !first_dispatch_) {
      keep_first_dispatch(*previous);
    }
  }

  // An attempt written under `opaque`.
  void written(std::uint32_t opaque)
  {
    if (span_) {
      tag_written(opaque);
    } else if (threshold_ != nullptr && !written_) {
      first_opaque_ = opaque;
      written_ = true;
    }
  }

  // The command completes without the server's answer: `outcome` names how ("aborted", ...), and
  // views a string that outlives the span.
  void orphaned(const char* outcome);

  // A reply arrived at `at`, a reading of the steady clock (none when nobody read the clock for
  // it): ended with that reply, a span of a tracer on the steady clock ends then, without a
  // reading of its own.
  void replied(std::optional<std::chrono::steady_clock::time_point> at) noexcept { replied_at_ = at; }

  // Ends the span once: `reply` is the reply the command completes with, if any; `session` the
  // one of the last attempt, if any. Calls after the first do nothing.
  void end(const io::mcbp_message* reply, const io::mcbp_session* session)
  {
    if (span_) {
      end_traced(reply);
    } else if (threshold_ != nullptr) {
      end_timed(reply, session);
    }
  }

private:
  struct dispatch_tags
  {
    std::string remote_socket;
    std::string local_socket;
    std::string local_id;
  };

  void start_traced(tracing::tracer_wrapper& tracer,
                    std::string_view name,
                    const std::shared_ptr<::tarnwick::tracing::request_span>& parent,
                    const std::string& bucket);
  void tag_dispatch(const io::mcbp_session& next);
  void tag_written(std::uint32_t opaque);
  void end_traced(const io::mcbp_message* reply);
  void keep_first_dispatch(const io::mcbp_session& first);
  void end_timed(const io::mcbp_message* reply, const io::mcbp_session* session);
  void report(tracing::threshold_logging_tracer& tracer,
              std::chrono::steady_clock::time_point end_time,
              const io::mcbp_message* reply,
              const io::mcbp_session* session);

  // another tracer's span, tagged as the command goes
  std::shared_ptr<::tarnwick::tracing::request_span> span_{};
  // the threshold tracer, until the span ends; what follows is for it alone
  tracing::threshold_logging_tracer* threshold_{ nullptr };
  std::string_view name_{};
  std::chrono::steady_clock::time_point start_time_{};
  std::optional<std::chrono::steady_clock::time_point> replied_at_{};
  std::uint32_t first_opaque_{ 0 };
  bool written_{ false };
  const char* orphan_{ nullptr };
  // the first attempt's session tags, taken only when a second attempt replaces its session
  std::unique_ptr<dispatch_tags> first_dispatch_{};
};

// One reply (or session failure) of a request written at `start` on `session` (null when none
// served it). Either sink may be absent. Returns the reading of the clock that ended the
// observation; none when neither sink records, and the clock was not read.
std::optional<std::chrono::steady_clock::time_point>
record_kv_latency(const std::shared_ptr<app_telemetry_meter>& telemetry,
                  const std::shared_ptr<metrics::meter_wrapper>& meter,
                  const io::mcbp_session* session,
                  const document_id& id,
                  std::string_view operation_name,
                  app_telemetry_latency kind,
                  std::error_code ec,
                  std::chrono::steady_clock::time_point start);

// One completed command: the total, and the timed-out or canceled counter for those outcomes.
void
count_kv_completion(const std::shared_ptr<app_telemetry_meter>& telemetry,
                    const io::mcbp_session* session,
                    std::string_view bucket_name,
                    std::error_code ec);
} // namespace tarnwick::core::operations

/*
 * Times key-value commands and passes the results to the tracer, the meter and the app telemetry.
 * A span works in one of two modes, chosen when it starts: a live span tagged as the command
 * proceeds, or, for a threshold tracer, a few noted values from which a span is built at the end
 * only for a slow or orphaned command. Latency is recorded as each reply arrives, before the
 * command's completion ends the span, so the clock reading returned from there can also serve as
 * the span's end.
 */
#include "core/io/mcbp_command_telemetry.hxx"

#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/metrics/meter_wrapper.hxx"
#include "core/metrics/metric_attributes.hxx"
#include "core/protocol/frame_info_utils.hxx"
#include "core/topology/service_type.hxx"
#include "core/tracing/attributes.hxx"
#include "core/tracing/request_span.hxx"
#include "core/tracing/tag_strings.hxx"
#include "core/tracing/threshold_logging_span.hxx"
#include "core/tracing/threshold_logging_tracer.hxx"
#include "core/tracing/tracer_wrapper.hxx"

#include <utility>

namespace tarnwick::core::operations {
namespace {
// The tags of one dispatch, as a span of either kind gets them.
void
add_dispatch_tags(::tarnwick::tracing::request_span& span,
                  const std::string& remote_socket,
                  const std::string& local_socket,
                  const std::string& local_id)
{
  span.add_tag(tracing::tag_string<tracing::attributes::remote_socket>, remote_socket);
  span.add_tag(tracing::tag_string<tracing::attributes::local_socket>, local_socket);
  span.add_tag(tracing::tag_string<tracing::attributes::local_id>, local_id);
}

void
add_server_duration_tag(::tarnwick::tracing::request_span& span, const io::mcbp_message& reply)
{
  // The cast fixes the tag as an unsigned 64-bit integer, whatever arithmetic type the parser
  // returns.
  span.add_tag(tracing::tag_string<tracing::attributes::server_duration>,
               static_cast<std::uint64_t>(protocol::parse_server_duration(reply)));
}
} // namespace

void
kv_command_span::start(tracing::tracer_wrapper* tracer,
                       std::string_view name,
                       const std::shared_ptr<::tarnwick::tracing::request_span>& parent,
                       const std::string& bucket,
                       std::chrono::steady_clock::time_point now)
{
  // Leaving here sets neither span_ nor threshold_, and orphaned() then has nothing to mark.
  if (tracer == nullptr || tracer->spans_unread()) {
    return;
  }
  if (auto* threshold = tracer->threshold_tracer(); threshold != nullptr) {
    // the parent is not kept: the tracer's reports do not name it
    threshold_ = threshold;
    name_ = name;
    // Start and end must come from the same clock. The caller's steady reading serves only a
    // tracer that measures with that clock; another is asked for its own time, here and again in
    // end_timed().
    start_time_ = threshold->uses_steady_clock() ? now : threshold->now();
    return;
  }
  start_traced(*tracer, name, parent, bucket);
}

void
kv_command_span::start_traced(tracing::tracer_wrapper& tracer,
                              std::string_view name,
                              const std::shared_ptr<::tarnwick::tracing::request_span>& parent,
                              const std::string& bucket)
{
  span_ = tracer.start_span(std::string{ name }, parent);
  // A null span is tolerated: the command then runs without one.
  if (span_ && span_->uses_tags()) {
    span_->add_tag(tracing::tag_string<tracing::attributes::service>,
                   tracing::tag_string<tracing::attributes::service_kv>);
    span_->add_tag(tracing::tag_string<tracing::attributes::instance>, bucket);
  }
}

// Needs span_ to be set, as tag_written() and end_traced() do; none of them checks it.
void
kv_command_span::tag_dispatch(const io::mcbp_session& next)
{
  if (!span_->uses_tags()) {
    return;
  }
  const auto info = next.info();
  add_dispatch_tags(*span_, info->remote_address, info->local_address, next.id());
}

void
kv_command_span::tag_written(std::uint32_t opaque)
{
  if (span_->uses_tags()) {
    span_->add_tag(tracing::tag_string<tracing::attributes::operation_id>, tracing::operation_id_tag_value(opaque));
  }
}

// Has to run before the span ends, which is why the command tags the orphan ahead of
// invoke_handler(): ending clears span_ or threshold_, and a later outcome would be dropped.
void
kv_command_span::orphaned(const char* outcome)
{
  if (span_) {
    if (span_->uses_tags()) {
      span_->add_tag(tracing::tag_string<tracing::attributes::orphan>, outcome);
    }
  } else if (threshold_ != nullptr && orphan_ == nullptr) {
    // Only the pointer is stored until report() reads it, so the text must live that long; the
    // command passes string literals. The first outcome is the one kept.
    orphan_ = outcome;
  }
}

void
kv_command_span::end_traced(const io::mcbp_message* reply)
{
  if (reply != nullptr && span_->uses_tags()) {
    add_server_duration_tag(*span_, *reply);
  }
  span_->end();
  span_.reset();
}

// Keeps these addresses apart from the command's session, which a redispatch replaces. They sit on
// the heap, so a span that keeps none pays only for a pointer.
void
kv_command_span::keep_first_dispatch(const io::mcbp_session& first)
{
  const auto info = first.info();
  first_dispatch_ =
    std::make_unique<dispatch_tags>(dispatch_tags{ info->remote_address, info->local_address, first.id() });
}

// Needs threshold_ to be set. When a reply led to a retry and the deadline then passes, the
// completion carries no reply, so the older attempt's replied_at_ is ignored and the clock is read
// again.
void
kv_command_span::end_timed(const io::mcbp_message* reply, const io::mcbp_session* session)
{
  // Cleared first to mark the span as ended: invoke_handler() ends the span before it looks for a
  // completion, and can run twice when a written request is withdrawn.
  auto* tracer = std::exchange(threshold_, nullptr);
  // a completion with a reply comes straight from that reply's arrival, whose reading stands in
  const auto end_time = reply != nullptr && replied_at_ && tracer->uses_steady_clock() ? *replied_at_ : tracer->now();
  // A fast command stops here without a span object ever being built; an orphaned one is reported
  // however short it was.
  if (orphan_ != nullptr ||
      tracer->over_key_value_threshold(tracing::threshold_logging_tracer::duration_us(start_time_, end_time))) {
    report(*tracer, end_time, reply, session);
  }
  first_dispatch_.reset();
}

// The span the tracer would have had from the command: the tags it reads, in the order the
// command gives them.
void
kv_command_span::report(tracing::threshold_logging_tracer& tracer,
                        std::chrono::steady_clock::time_point end_time,
                        const io::mcbp_message* reply,
                        const io::mcbp_session* session)
{
  // The tracer must be owned by a shared_ptr, or shared_from_this() throws std::bad_weak_ptr.
  tracing::threshold_logging_span span{ std::string{ name_ }, nullptr, tracer.shared_from_this(), start_time_ };
  span.add_tag(tracing::tag_string<tracing::attributes::service>, tracing::tag_string<tracing::attributes::service_kv>);
  // A kept first dispatch takes precedence over the session the command ended on. With neither,
  // the address tags are left out.
  if (first_dispatch_) {
    add_dispatch_tags(span, first_dispatch_->remote_socket, first_dispatch_->local_socket, first_dispatch_->local_id);
  } else if (session != nullptr) {
    const auto info = session->info();
    add_dispatch_tags(span, info->remote_address, info->local_address, session->id());
  }
  if (written_) {
    span.add_tag(tracing::tag_string<tracing::attributes::operation_id>,
                 tracing::operation_id_tag_value(first_opaque_));
  }
  if (reply != nullptr) {
    add_server_duration_tag(span, *reply);
  }
  if (orphan_ != nullptr) {
    span.add_tag(tracing::tag_string<tracing::attributes::orphan>, orphan_);
  }
  // Ends at the time already compared with the threshold, so building the tags does not lengthen
  // the reported duration.
  span.end_at(end_time);
}

namespace {
// The app telemetry recorder of the session's node (no node when no session served the request).
// Asked only once the meter is known to record, so a disabled one costs no uuid.
std::shared_ptr<app_telemetry_value_recorder>
node_recorder(app_telemetry_meter& telemetry, const io::mcbp_session* session, std::string_view bucket_name)
{
  if (session == nullptr) {
    return telemetry.value_recorder({}, bucket_name);
  }
  // bound to a reference: no copy when the session hands out its own
  const auto& node_uuid = session->node_uuid();
  return telemetry.value_recorder(node_uuid, bucket_name);
}
} // namespace

// Runs per reply, so a command answered, retried and answered again leaves two latencies, each
// measured from its own attempt's write. When neither sink records, the clock is not read and the
// empty result makes the span take its own end time.
std::optional<std::chrono::steady_clock::time_point>
record_kv_latency(const std::shared_ptr<app_telemetry_meter>& telemetry,
                  const std::shared_ptr<metrics::meter_wrapper>& meter,
                  const io::mcbp_session* session,
                  const document_id& id,
                  std::string_view operation_name,
                  app_telemetry_latency kind,
                  std::error_code ec,
                  std::chrono::steady_clock::time_point start)
{
  const bool to_telemetry = telemetry && telemetry->enabled();
  const bool to_meter = meter && meter->records();
  if (!to_telemetry && !to_meter) {
    return std::nullopt;
  }
  // one reading of the clock ends the observation for both sinks
  const auto now = std::chrono::steady_clock::now();
  if (to_telemetry) {
    // Whole milliseconds, rounded down: 2.9 ms is recorded as 2, and anything under 1 ms as 0.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    node_recorder(*telemetry, session, id.bucket())->record_latency(kind, elapsed.count());
  }
  // The first call carries neither the error code nor the collection. Only when it returns false
  // are the full attributes put together, with a copy of the operation name.
  if (to_meter && !meter->record_operation(service_type::kv, operation_name, start, now)) {
    meter->record_value(
      { service_type::kv, std::string{ operation_name }, ec, id.bucket(), id.scope(), id.collection() }, start);
  }
  return now;
}

// Unlike the latencies, this counts once per command: invoke_handler() calls it only after taking
// out a stored completion.
void
count_kv_completion(const std::shared_ptr<app_telemetry_meter>& telemetry,
                    const io::mcbp_session* session,
                    std::string_view bucket_name,
                    std::error_code ec)
{
  if (!telemetry || !telemetry->enabled()) {
    return;
  }
  const auto recorder = node_recorder(*telemetry, session, bucket_name);
  recorder->update_counter(app_telemetry_counter::kv_r_total);
  // The counters overlap: a timeout raises both the total and the timed-out count by one, while a
  // failure of another kind, cancellation aside, shows only in the total.
  if (ec == errc::common::unambiguous_timeout || ec == errc::common::ambiguous_timeout) {
    recorder->update_counter(app_telemetry_counter::kv_r_timedout);
  } else if (ec == errc::common::request_canceled) {
    recorder->update_counter(app_telemetry_counter::kv_r_canceled);
  }
}
} // namespace tarnwick::core::operations

/*
 * Decides which ended spans are worth logging and writes them out as JSON warnings. A span is
 * checked first for the orphan tag, then against the threshold of its service, and only a span
 * that qualifies is converted into a payload and queued. Two periodic timers empty the queues, one
 * for orphans and one for the thresholds, and the destructor empties them a last time. Queued
 * payloads own their text, so a span can go away as soon as add returns.
 */
#include "core/tracing/threshold_logging_tracer_impl.hxx"

#include "core/logger/logger.hxx"
#include "core/tracing/attributes.hxx"
#include "core/tracing/duration_threshold.hxx"
#include "core/tracing/threshold_logging_span.hxx"
#include "core/utils/json.hxx"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::core::tracing {
namespace {
struct service_threshold
{
  service_type service;
  std::chrono::milliseconds threshold;
};

// Only these "tw.service" values select a queue; eventing and anything else are never reported.
std::optional<service_threshold>
threshold_of(const threshold_logging_span& span, const threshold_logging_options& options)
{
  // Ties a tag value to its queue and to the option holding its threshold. The member pointer lets
  // one constant table serve whatever options are passed in: the tag "query" yields
  // options.query_threshold, 1'000 ms by default.
  struct selector
  {
    std::string_view tag;
    service_type service;
    std::chrono::milliseconds threshold_logging_options::*threshold;
  };
  static constexpr selector selectors[] = {
    { "kv", service_type::kv, &threshold_logging_options::key_value_threshold },
    { "query", service_type::query, &threshold_logging_options::query_threshold },
    { "views", service_type::views, &threshold_logging_options::view_threshold },
    { "search", service_type::search, &threshold_logging_options::search_threshold },
    { "analytics", service_type::analytics, &threshold_logging_options::analytics_threshold },
    { "management", service_type::mgmt, &threshold_logging_options::management_threshold },
  };
  const auto tag = span.string_tag(attributes::service);
  if (!tag) {
    return std::nullopt;
  }
  for (const auto& s : selectors) {
    if (*tag == s.tag) {
      return service_threshold{ s.service, options.*s.threshold };
    }
  }
  return std::nullopt;
}

// Builds the log entry for one span. The server durations appear only for the "kv" service, even
// when they are 0, and a tag that was not set leaves its member out instead of writing a null.
reported_span
convert(const threshold_logging_span& span)
{
  nlohmann::json payload = nlohmann::json::object();
  payload["operation_name"] = span.name();
  payload["total_duration_us"] = span.duration_us();
  if (const auto service = span.string_tag(attributes::service); service && *service == "kv") {
    payload["last_server_duration_us"] = span.last_server_duration_us();
    payload["total_server_duration_us"] = span.total_server_duration_us();
  }
  constexpr std::pair<std::string_view, std::string_view> copied[] = {
    { attributes::operation_id, "last_operation_id" },
    { attributes::local_id, "last_local_id" },
    { attributes::local_socket, "last_local_socket" },
    { attributes::remote_socket, "last_remote_socket" },
  };
  for (const auto& [tag, member] : copied) {
    if (const auto value = span.string_tag(tag); value) {
      // The tag's view refers to memory inside the span, so the text is copied for the queue.
      payload[std::string{ member }] = std::string{ *value };
    }
  }
  return { span.duration_us(), std::move(payload) };
}

// {"count": n, "top": [...]} of the entries, longest first.
nlohmann::json
report_of(std::vector<reported_span> entries)
{
  nlohmann::json report = nlohmann::json::object();
  // This counts the entries kept in the sample, not the operations seen: if 100 spans qualify and
  // the sample size is 64, the count is 64.
  report["count"] = static_cast<std::uint64_t>(entries.size());
  auto top = nlohmann::json::array();
  for (auto& entry : entries) {
    top.push_back(std::move(entry.payload));
  }
  report["top"] = std::move(top);
  return report;
}
} // namespace

threshold_logging_tracer_impl::threshold_logging_tracer_impl(asio::io_context& ctx,
                                                             const threshold_logging_options& options)
  : options_{ options }
  , orphan_timer_{ ctx, options.orphaned_emit_interval }
  , threshold_timer_{ ctx, options.threshold_emit_interval }
  , orphan_queue_{ options.orphaned_sample_size }
{
  // Must include each service that threshold_of can return, since add looks the queue up with
  // at(), which throws for a missing key. The queues are built in place because a span_queue holds
  // a mutex and cannot be moved.
  for (auto service : { service_type::kv,
                        service_type::query,
                        service_type::analytics,
                        service_type::search,
                        service_type::views,
                        service_type::mgmt }) {
    threshold_queues_.try_emplace(service, options.threshold_sample_size);
  }
}

// The weak pointers held by the timer callbacks have expired by now, so those callbacks can no
// longer report; the remaining entries are logged by direct calls.
threshold_logging_tracer_impl::~threshold_logging_tracer_impl()
{
  stop();
  log_orphan_report();
  log_threshold_report();
}

void
threshold_logging_tracer_impl::start()
{
  // Needs an owning shared_ptr to exist, which is why the timers are started here and not in the
  // constructor. Locking the weak pointer keeps the object alive for the length of one report.
  orphan_timer_.start([weak = weak_from_this()]() {
    if (auto self = weak.lock(); self) {
      self->log_orphan_report();
    }
  });
  threshold_timer_.start([weak = weak_from_this()]() {
    if (auto self = weak.lock(); self) {
      self->log_threshold_report();
    }
  });
}

// Only the periodic reports end here. Spans added afterwards are still queued and are logged on
// destruction.
void
threshold_logging_tracer_impl::stop()
{
  orphan_timer_.stop();
  threshold_timer_.stop();
}

void
threshold_logging_tracer_impl::add(const threshold_logging_span& span)
{
  // Only the presence of the tag counts, not its value. An orphan skips the threshold check, so it
  // needs no service tag and appears in one report at most, however slow it was.
  if (span.string_tag(attributes::orphan)) {
    orphan_queue_.push(convert(span));
    return;
  }
  const auto selected = threshold_of(span, options_);
  if (!selected) {
    return;
  }
  // Tested before converting, so that fast spans cost no JSON. The span's duration is in
  // microseconds while the setting is in milliseconds: with 500 ms for key-value, a span of
  // 750'000 qualifies and one of 20'000 does not.
  if (duration_threshold{ selected->threshold }.exceeded_by(span.duration_us())) {
    threshold_queues_.at(selected->service).push(convert(span));
  }
}

void
threshold_logging_tracer_impl::log_orphan_report()
{
  auto entries = orphan_queue_.steal();
  if (entries.empty()) {
    return;
  }
  TW_LOG_WARNING("Orphan responses observed: {}", utils::json::json_to_text(report_of(std::move(entries))));
}

void
threshold_logging_tracer_impl::log_threshold_report()
{
  // Each service gets its own warning, and one with nothing queued gets none. The queues are
  // emptied one after another, each under its own lock, so a span that ends during the loop may
  // still make this report.
  for (auto& [service, queue] : threshold_queues_) {
    auto entries = queue.steal();
    if (entries.empty()) {
      continue;
    }
    auto report = report_of(std::move(entries));
    report["service"] = fmt::format("{}", service);
    TW_LOG_WARNING("Operations over threshold: {}", utils::json::json_to_text(report));
  }
}
} // namespace tarnwick::core::tracing

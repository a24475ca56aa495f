/*
 * Records one operation for the threshold report: a start time, the few string tags the report
 * reads, and the server durations. Tagging finds a fixed slot by name and packs the value into the
 * span's own buffer, or into a spill string when it does not fit. Ending the span computes its
 * duration and passes the span to the tracer, which reads the tags back during that call, so tags
 * have to be set before the end. The span shares ownership of its tracer and so keeps it alive. No
 * lock guards these members.
 */
#include "core/tracing/threshold_logging_span.hxx"

#include "core/tracing/attributes.hxx"
#include "core/tracing/threshold_logging_tracer.hxx"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <tuple>
#include <utility>

namespace tarnwick::core::tracing {
namespace {
// The string tags a report reads, in the order of reported_tags_.
constexpr std::string_view reported_tag_names[] = {
  attributes::service,      attributes::operation_id,  attributes::local_id,
  attributes::local_socket, attributes::remote_socket, attributes::orphan,
};
// slot_of returns these positions as plain numbers, so a reordered list must fail to compile
// instead of filing values under the wrong tag.
static_assert(reported_tag_names[0] == attributes::service && reported_tag_names[1] == attributes::operation_id &&
              reported_tag_names[2] == attributes::local_id && reported_tag_names[3] == attributes::local_socket &&
              reported_tag_names[4] == attributes::remote_socket && reported_tag_names[5] == attributes::orphan);

// The slot of a reported tag, or the number of slots for any other. Every tag a span gets passes
// here, so the length picks the one or two names worth comparing.
std::size_t
slot_of(std::string_view name)
{
  constexpr auto other = std::size(reported_tag_names);
  const auto matches = [name](std::size_t slot) { return name == reported_tag_names[slot] ? slot : other; };
  // Case labels must differ, so two tag names of equal length have to share a case, as the
  // operation id and the local socket do. If a renamed attribute takes the length of another, the
  // build breaks here.
  switch (name.size()) {
    case attributes::service.size():
      return matches(0);
    case attributes::operation_id.size():
      static_assert(attributes::operation_id.size() == attributes::local_socket.size());
      return name == attributes::operation_id ? 1 : matches(3);
    case attributes::local_id.size():
      return matches(2);
    case attributes::remote_socket.size():
      return matches(4);
    case attributes::orphan.size():
      return matches(5);
    default:
      return other;
  }
}
} // namespace

// The clock is read through the parameter before it is moved from, which holds because start_time_
// is declared ahead of tracer_. Swapping those two members would dereference an emptied pointer.
threshold_logging_span::threshold_logging_span(std::string name,
                                               std::shared_ptr<::tarnwick::tracing::request_span> parent,
                                               std::shared_ptr<threshold_logging_tracer> tracer)
  : request_span{ std::move(name), std::move(parent) }
  , start_time_{ tracer->now() }
  , tracer_{ std::move(tracer) }
{
}

threshold_logging_span::threshold_logging_span(std::string name,
                                               std::shared_ptr<::tarnwick::tracing::request_span> parent,
                                               std::shared_ptr<threshold_logging_tracer> tracer,
                                               std::chrono::steady_clock::time_point start_time)
  : request_span{ std::move(name), std::move(parent) }
  , start_time_{ start_time }
  , tracer_{ std::move(tracer) }
{
}

void
threshold_logging_span::add_tag(const std::string& name, const std::string& value)
{
  static_assert(std::size(reported_tag_names) == std::tuple_size_v<decltype(reported_tags_)>);
  const auto slot = slot_of(name);
  if (slot >= reported_tags_.size() || reported_tags_[slot].present) {
    return;
  }
  auto& stored = reported_tags_[slot];
  // Each value is tested on its own against the room left. After 100 bytes, a value of 40 does not
  // fit in the remaining 28 and spills, yet a later one of 20 still goes inline at offset 100. An
  // empty value always fits and counts as present.
  if (value.size() <= inline_values_.size() - inline_used_) {
    value.copy(inline_values_.data() + inline_used_, value.size());
    stored.offset = static_cast<std::uint32_t>(inline_used_);
    stored.size = static_cast<std::uint32_t>(value.size());
    inline_used_ += value.size();
  } else {
    // offsets and sizes are 32 bits: whatever lies past that is cut off
    constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
    // The spill string never grows past the limit, so the subtraction cannot wrap; at the limit
    // the tag is stored with size 0.
    const auto size = std::min(value.size(), limit - spilled_values_.size());
    stored.offset = static_cast<std::uint32_t>(spilled_values_.size());
    stored.size = static_cast<std::uint32_t>(size);
    stored.spilled = true;
    spilled_values_.append(value, 0, size);
  }
  stored.present = true;
}

// The view points into this span. It ends with the span, and a view of a spilled value can also be
// invalidated by a later add_tag that makes the spill string grow.
std::optional<std::string_view>
threshold_logging_span::string_tag(std::string_view name) const noexcept
{
  const auto slot = slot_of(name);
  if (slot >= reported_tags_.size() || !reported_tags_[slot].present) {
    return std::nullopt;
  }
  const auto& stored = reported_tags_[slot];
  const char* base = stored.spilled ? spilled_values_.data() : inline_values_.data();
  return std::string_view{ base + stored.offset, stored.size };
}

void
threshold_logging_span::add_tag(const std::string& name, std::uint64_t value)
{
  // Durations of 120 and then 80 leave a total of 200 and a last value of 80. Numbers under other
  // names are dropped.
  if (name == attributes::server_duration) {
    total_server_duration_us_ += value;
    last_server_duration_us_ = value;
  }
}

void
threshold_logging_span::end()
{
  end_at(tracer_->now());
}

void
threshold_logging_span::end_at(std::chrono::steady_clock::time_point end_time)
{
  // The duration has to be stored first, because report reads it from the span.
  duration_ = threshold_logging_tracer::duration_us(start_time_, end_time);
  tracer_->report(*this);
}
} // namespace tarnwick::core::tracing

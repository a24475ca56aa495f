#include "core/tracing/threshold_logging_span.hxx"

#include "core/tracing/attributes.hxx"
#include "core/tracing/threshold_logging_tracer.hxx"

#include <cstddef>
#include <iterator>
#include <tuple>
#include <utility>

namespace tarnwick::core::tracing {
namespace {
// The string tags a report reads, in the order of reported_tags_.
constexpr std::string_view reported_tag_names[] = {
  attributes::service,      attributes::operation_id,  attributes::local_id,
  attributes::local_socket, attributes::remote_socket, attributes::orphan,
};

// The slot of a reported tag, or the number of slots for any other.
std::size_t
slot_of(std::string_view name)
{
  std::size_t slot = 0;
  for (const auto reported : reported_tag_names) {
    if (reported == name) {
      break;
    }
    ++slot;
  }
  return slot;
}
} // namespace

threshold_logging_span::threshold_logging_span(std::string name,
                                               std::shared_ptr<::tarnwick::tracing::request_span> parent,
                                               std::shared_ptr<threshold_logging_tracer> tracer)
  : request_span{ std::move(name), std::move(parent) }
  , start_time_{ tracer->now() }
  , tracer_{ std::move(tracer) }
{
}

void
threshold_logging_span::add_tag(const std::string& name, const std::string& value)
{
  static_assert(std::size(reported_tag_names) == std::tuple_size_v<decltype(reported_tags_)>);
  const auto slot = slot_of(name);
  if (slot < reported_tags_.size() && !reported_tags_[slot]) {
    reported_tags_[slot] = value;
  }
}

const std::string*
threshold_logging_span::string_tag(std::string_view name) const noexcept
{
  const auto slot = slot_of(name);
  if (slot < reported_tags_.size() && reported_tags_[slot]) {
    return &*reported_tags_[slot];
  }
  return nullptr;
}

void
threshold_logging_span::add_tag(const std::string& name, std::uint64_t value)
{
  if (name == attributes::server_duration) {
    total_server_duration_us_ += value;
    last_server_duration_us_ = value;
  }
}

void
threshold_logging_span::end()
{
  duration_ = std::chrono::duration_cast<std::chrono::microseconds>(tracer_->now() - start_time_).count();
  tracer_->report(*this);
}
} // namespace tarnwick::core::tracing

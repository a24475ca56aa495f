#include "core/tracing/threshold_logging_span.hxx"

#include "core/meta/version.hxx"
#include "core/tracing/attributes.hxx"
#include "core/tracing/threshold_logging_tracer.hxx"

#include <utility>

namespace tarnwick::core::tracing {
threshold_logging_span::threshold_logging_span(std::string name,
                                               std::shared_ptr<::tarnwick::tracing::request_span> parent,
                                               std::shared_ptr<threshold_logging_tracer> tracer)
  : request_span{ std::move(name), std::move(parent) }
  , start_time_{ tracer->now() }
  , string_tags_{ { std::string{ attributes::system }, std::string{ attributes::system_value } },
                  { std::string{ attributes::span_kind }, std::string{ attributes::span_kind_client } },
                  { std::string{ attributes::component }, meta::sdk_identifier() } }
  , tracer_{ std::move(tracer) }
{
}

void
threshold_logging_span::add_tag(const std::string& name, const std::string& value)
{
  string_tags_.try_emplace(name, value);
}

void
threshold_logging_span::add_tag(const std::string& name, std::uint64_t value)
{
  if (name == attributes::server_duration) {
    total_server_duration_us_ += value;
    last_server_duration_us_ = value;
  }
  integer_tags_.try_emplace(name, value);
}

void
threshold_logging_span::end()
{
  duration_ = std::chrono::duration_cast<std::chrono::microseconds>(tracer_->now() - start_time_).count();
  tracer_->report(*this);
}
} // namespace tarnwick::core::tracing

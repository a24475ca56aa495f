#pragma once

#include "core/tracing/request_tracer.hxx"

#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick::core::tracing {
// A span that ignores its tags and its end.
class noop_span : public ::tarnwick::tracing::request_span
{
public:
  void add_tag(const std::string& name, const std::string& value) override;
  void add_tag(const std::string& name, std::uint64_t value) override;
  void end() override;
  [[nodiscard]] bool uses_tags() const override;
};

// The tracer used when tracing is off: every span it starts is the same noop_span.
class noop_tracer final : public ::tarnwick::tracing::request_tracer
{
public:
  noop_tracer();

  [[nodiscard]] std::shared_ptr<::tarnwick::tracing::request_span> start_span(
    std::string name,
    std::shared_ptr<::tarnwick::tracing::request_span> parent) override;

private:
  std::shared_ptr<noop_span> instance_;
};
} // namespace tarnwick::core::tracing

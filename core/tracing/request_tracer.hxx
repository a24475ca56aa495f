#pragma once

#include "core/tracing/request_span.hxx"

#include <memory>
#include <string>

namespace tarnwick::tracing {
// Starts the spans of operations. start and stop are called once each, at open and at close.
class request_tracer
{
public:
  request_tracer() = default;
  request_tracer(const request_tracer&) = default;
  request_tracer(request_tracer&&) = default;
  request_tracer& operator=(const request_tracer&) = default;
  request_tracer& operator=(request_tracer&&) = default;
  virtual ~request_tracer() = default;

  virtual void start() {}

  virtual void stop() {}

  // Never returns an empty pointer; the parent may be empty.
  [[nodiscard]] virtual std::shared_ptr<request_span> start_span(std::string name,
                                                                 std::shared_ptr<request_span> parent) = 0;
};
} // namespace tarnwick::tracing

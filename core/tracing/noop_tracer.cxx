/*
 * Implements a tracer that records nothing and allocates its one span in the constructor.
 */
#include "core/tracing/noop_tracer.hxx"

namespace tarnwick::core::tracing {
void
noop_span::add_tag(const std::string& /* name */, const std::string& /* value */)
{
}

void
noop_span::add_tag(const std::string& /* name */, std::uint64_t /* value */)
{
}

void
noop_span::end()
{
}

bool
noop_span::uses_tags() const
{
  return false;
}

noop_tracer::noop_tracer()
  : instance_{ std::make_shared<noop_span>() }
{
}

std::shared_ptr<::tarnwick::tracing::request_span>
noop_tracer::start_span(std::string /* name */, std::shared_ptr<::tarnwick::tracing::request_span> /* parent */)
{
  // Name and parent are dropped, so the shared span has an empty name() and a null parent().
  return instance_;
}
} // namespace tarnwick::core::tracing

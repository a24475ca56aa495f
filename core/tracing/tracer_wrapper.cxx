#include "core/tracing/tracer_wrapper.hxx"

#include "core/impl/cluster_identity.hxx"
#include "core/tracing/attributes.hxx"

#include <mutex>
#include <string>
#include <utility>

namespace tarnwick::core::tracing {
namespace {
// Built once: names too long for a short string would otherwise be allocated for every span.
const std::string&
cluster_name_tag()
{
  static const std::string name{ attributes::cluster_name };
  return name;
}

const std::string&
cluster_uuid_tag()
{
  static const std::string name{ attributes::cluster_uuid };
  return name;
}
} // namespace

tracer_wrapper::tracer_wrapper(std::shared_ptr<::tarnwick::tracing::request_tracer> tracer)
  : tracer_{ std::move(tracer) }
{
}

std::shared_ptr<tracer_wrapper>
tracer_wrapper::create(std::shared_ptr<::tarnwick::tracing::request_tracer> tracer)
{
  return std::make_shared<tracer_wrapper>(std::move(tracer));
}

void
tracer_wrapper::start()
{
  tracer_->start();
}

void
tracer_wrapper::stop()
{
  tracer_->stop();
}

std::shared_ptr<::tarnwick::tracing::request_span>
tracer_wrapper::start_span(std::string name, std::shared_ptr<::tarnwick::tracing::request_span> parent)
{
  auto span = tracer_->start_span(std::move(name), std::move(parent));
  // Tagged even when the span says it ignores tags: the system's identity is always offered.
  span->add_tag("db.system", "tarnwick");

  std::optional<std::string> cluster_name{};
  std::optional<std::string> cluster_uuid{};
  {
    // Copied out so that the tracer is never called with the lock held.
    const std::shared_lock lock(mutex_);
    cluster_name = cluster_name_;
    cluster_uuid = cluster_uuid_;
  }
  if (cluster_name) {
    span->add_tag(cluster_name_tag(), *cluster_name);
  }
  if (cluster_uuid) {
    span->add_tag(cluster_uuid_tag(), *cluster_uuid);
  }
  return span;
}

void
tracer_wrapper::update_config(topology::configuration config)
{
  const std::unique_lock lock(mutex_);
  impl::update_cluster_identity(cluster_name_, cluster_uuid_, config);
}
} // namespace tarnwick::core::tracing

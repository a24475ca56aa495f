/*
 * Puts one layer between commands and the wrapped tracer so that spans can carry the system and
 * cluster identity. What the wrapped tracer is gets settled once, at construction, and decides
 * whether start_span adds those tags. Configurations replace the identity while spans read it, and
 * the shared lock covers just the copying of a pointer.
 */
#include "core/tracing/tracer_wrapper.hxx"

#include "core/impl/cluster_identity.hxx"
#include "core/tracing/attributes.hxx"
#include "core/tracing/noop_tracer.hxx"
#include "core/tracing/tag_strings.hxx"
#include "core/tracing/threshold_logging_tracer.hxx"

#include <mutex>
#include <string>
#include <utility>

namespace tarnwick::core::tracing {
// The casts look at tracer_, as the parameter is already moved from. The raw pointer stays valid
// because tracer_ owns the same object. The tracer must not be null, since the methods call it
// unchecked.
tracer_wrapper::tracer_wrapper(std::shared_ptr<::tarnwick::tracing::request_tracer> tracer)
  : tracer_{ std::move(tracer) }
  , threshold_tracer_{ dynamic_cast<threshold_logging_tracer*>(tracer_.get()) }
  , spans_unread_{ dynamic_cast<noop_tracer*>(tracer_.get()) != nullptr }
{
  offers_identity_ = threshold_tracer_ == nullptr && !spans_unread_;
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
  if (!offers_identity_) {
    return span;
  }
  // Tagged even when the span says it ignores tags: the system's identity is always offered.
  span->add_tag(tag_string<attributes::system>, tag_string<attributes::system_value>);

  std::shared_ptr<const cluster_identity> identity{};
  {
    // Taken out so that the tracer is never called with the lock held.
    const std::shared_lock lock(mutex_);
    identity = identity_;
  }
  // The pointer is never null: it starts as an empty identity, so spans started before the first
  // naming configuration get neither cluster tag.
  if (identity->name) {
    span->add_tag(tag_string<attributes::cluster_name>, *identity->name);
  }
  if (identity->uuid) {
    span->add_tag(tag_string<attributes::cluster_uuid>, *identity->uuid);
  }
  return span;
}

void
tracer_wrapper::update_config(topology::configuration config)
{
  if (!config.cluster_name && !config.cluster_uuid) {
    return;
  }
  const std::unique_lock lock(mutex_);
  // Changes go into a copy because spans may still be reading the old identity without the lock.
  // Copying and replacing under one exclusive lock keeps two updates from losing each other's
  // values.
  auto identity = std::make_shared<cluster_identity>(*identity_);
  impl::update_cluster_identity(identity->name, identity->uuid, config);
  identity_ = std::move(identity);
}
} // namespace tarnwick::core::tracing

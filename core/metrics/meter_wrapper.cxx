/*
 * Times operations and passes them on in microseconds to the meter it was given. A do-nothing
 * meter is skipped, the logging meter is reached through a cache keyed by service and operation,
 * and any other meter gets the encoded tags, including the cluster name and uuid once
 * update_config has supplied them.
 */
#include "core/metrics/meter_wrapper.hxx"

#include "core/impl/cluster_identity.hxx"
#include "core/metrics/logging_meter.hxx"
#include "core/metrics/noop_meter.hxx"

#include <cstdint>
#include <mutex>
#include <utility>

namespace tarnwick::core::metrics {
namespace {
const std::string&
operations_meter_name()
{
  // A string because get_value_recorder takes one by reference. The text has to equal
  // attributes::operations_meter_name, which the logging meter compares with.
  static const std::string name{ "db.tarnwick.operations" };
  return name;
}

void
record_elapsed(::tarnwick::metrics::value_recorder& recorder,
               std::chrono::steady_clock::time_point start_time,
               std::chrono::steady_clock::time_point end_time)
{
  // Integer division truncates toward zero; a start time in the future goes on negative.
  const auto elapsed = end_time - start_time;
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // 1999 ns is recorded as 1, and -1500 ns as -1.
  recorder.record_value(static_cast<std::int64_t>(nanoseconds / 1000));
}
} // namespace

// The meter must not be null, since start and stop use it unchecked. The casts settle its kind
// once; both read meter_, so that member has to be declared ahead of the other two.
meter_wrapper::meter_wrapper(std::shared_ptr<::tarnwick::metrics::meter> meter)
  : meter_{ std::move(meter) }
  , records_{ dynamic_cast<noop_meter*>(meter_.get()) == nullptr }
  , logging_meter_{ dynamic_cast<logging_meter*>(meter_.get()) }
{
}

std::shared_ptr<meter_wrapper>
meter_wrapper::create(std::shared_ptr<::tarnwick::metrics::meter> meter)
{
  return std::make_shared<meter_wrapper>(std::move(meter));
}

void
meter_wrapper::start()
{
  meter_->start();
}

void
meter_wrapper::stop()
{
  meter_->stop();
}

void
meter_wrapper::record_value(metric_attributes attrs, std::chrono::steady_clock::time_point start_time)
{
  if (!records_) {
    return;
  }
  // The logging meter reads no cluster tags, so this path needs neither the lock nor the tag map.
  if (logging_meter_ != nullptr) {
    record_elapsed(logging_recorder(attrs.service, attrs.operation), start_time, std::chrono::steady_clock::now());
    return;
  }
  {
    // Copied out so that the meter is never called with the lock held.
    const std::shared_lock lock(mutex_);
    // The caller's value stays in place while the cluster's own is unknown.
    if (cluster_name_) {
      attrs.cluster_name = cluster_name_;
    }
    if (cluster_uuid_) {
      attrs.cluster_uuid = cluster_uuid_;
    }
  }
  const auto recorder = meter_->get_value_recorder(operations_meter_name(), attrs.encode());
  record_elapsed(*recorder, start_time, std::chrono::steady_clock::now());
}

bool
meter_wrapper::record_operation(service_type service,
                                std::string_view operation,
                                std::chrono::steady_clock::time_point start_time,
                                std::chrono::steady_clock::time_point end_time)
{
  // False means that nothing was recorded, which is also the answer for a do-nothing meter.
  if (logging_meter_ == nullptr) {
    return false;
  }
  record_elapsed(logging_recorder(service, operation), start_time, end_time);
  return true;
}

::tarnwick::metrics::value_recorder&
meter_wrapper::logging_recorder(service_type service, std::string_view operation)
{
  if (auto* cached = logging_recorders_.find(service, operation); cached != nullptr) {
    return *cached;
  }
  const auto recorder = logging_meter_->operations_recorder(service_tag(service), operation);
  // The raw pointer stays valid because the logging meter never removes an entry and meter_ keeps
  // that meter alive. Two threads that both miss are given the same recorder.
  logging_recorders_.add(service, operation, recorder.get());
  return *recorder;
}

void
meter_wrapper::update_config(topology::configuration config)
{
  // Exclusive, so that record_value, which reads under a shared lock, cannot pair the name from
  // one configuration with the uuid from another.
  const std::unique_lock lock(mutex_);
  impl::update_cluster_identity(cluster_name_, cluster_uuid_, config);
}
} // namespace tarnwick::core::metrics

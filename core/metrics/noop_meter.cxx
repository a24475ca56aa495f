/*
 * Only the constructor allocates: names and tags are ignored, and the callers share one recorder
 * that keeps no state between calls.
 */
#include "core/metrics/noop_meter.hxx"

namespace tarnwick::core::metrics {
void
noop_value_recorder::record_value(std::int64_t /* value */)
{
}

noop_meter::noop_meter()
  : instance_{ std::make_shared<noop_value_recorder>() }
{
}

std::shared_ptr<::tarnwick::metrics::value_recorder>
noop_meter::get_value_recorder(const std::string& /* name */, const std::map<std::string, std::string>& /* tags */)
{
  return instance_;
}
} // namespace tarnwick::core::metrics

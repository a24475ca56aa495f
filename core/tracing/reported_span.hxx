#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace tarnwick::core::tracing {
// The summary of one slow or orphaned span, prepared when the span ends: its duration in
// microseconds (what the report queues order by) and the JSON object the report lists.
struct reported_span
{
  std::int64_t duration{ 0 };
  nlohmann::json payload{};
};
} // namespace tarnwick::core::tracing

#pragma once

#include "core/mcbp/packet.hxx"

#include <string>

namespace tarnwick::core::mcbp {
// One decoded reply to a queue request, built by whoever decoded it.
struct queue_response
{
  mcbp::packet packet{};
  std::string dispatched_from{};
  std::string dispatched_to{};
};
} // namespace tarnwick::core::mcbp

#pragma once

#include "core/diag/endpoint_ping_info.hxx"
#include "core/topology/service_type.hxx"

#include <map>
#include <string>
#include <vector>

namespace tarnwick::core::diag {
// One record per pinged endpoint, by service.
struct ping_report
{
  std::string id{};
  std::string sdk{};
  std::map<service_type, std::vector<endpoint_ping_info>> services{};
  int version{ 2 };
};
} // namespace tarnwick::core::diag

#pragma once

#include "core/diag/endpoint_diag_info.hxx"
#include "core/topology/service_type.hxx"

#include <map>
#include <string>
#include <vector>

namespace tarnwick::core::diag {
// Every session of a cluster with its state, gathered without network traffic.
struct diagnostics_report
{
  std::string id{};
  std::string sdk{};
  std::map<service_type, std::vector<endpoint_diag_info>> services{};
  int version{ 2 };
};
} // namespace tarnwick::core::diag

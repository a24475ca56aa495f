#pragma once

#include "core/management/analytics_problem.hxx"
#include "core/management/management_request.hxx"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct analytics_get_pending_mutations_response
{
  http_error_context ctx{};
  // the "status" of a refusal; empty for a 200
  std::string status{};
  std::vector<core::management::analytics_problem> errors{};
  // "dataverse.dataset" -> the mutations it has still to ingest
  std::map<std::string, std::int64_t> stats{};
};

// Reads from one analytics node how many mutations each dataset has still to ingest.
struct analytics_get_pending_mutations_request
  : core::management::management_request<analytics_get_pending_mutations_request,
                                         analytics_get_pending_mutations_response>
{
  static constexpr service_type service{ service_type::analytics };
  static constexpr std::string_view operation_name{ "manager_analytics_get_pending_mutations" };
  static constexpr std::string_view method{ "GET" };

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { segment_path{ "/analytics/node/agg/stats/remaining" } };
  }
  // Like every analytics management request, one that runs past its overall deadline reports
  // ambiguous_timeout: the analytics row keeps unambiguous_timeout for read-only queries.
  [[nodiscard]] bool is_idempotent() const noexcept { return false; }
  [[nodiscard]] analytics_get_pending_mutations_response make_response(http_error_context&& ctx,
                                                                       io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

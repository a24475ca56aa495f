#pragma once

#include "core/management/bucket_settings.hxx"
#include "core/management/management_request.hxx"

#include <vector>

namespace tarnwick::core::operations::management {
struct bucket_get_all_response
{
  http_error_context ctx{};
  // in the order of the reply; empty unless every bucket was read
  std::vector<core::management::bucket::bucket_settings> buckets{};
};

// Reads the settings of every bucket of the cluster.
struct bucket_get_all_request : core::management::management_request<bucket_get_all_request, bucket_get_all_response>
{
  static constexpr std::string_view operation_name{ "manager_buckets_get_all_buckets" };
  static constexpr std::string_view method{ "GET" };

  [[nodiscard]] core::management::request_parts parts() const { return { segment_path{ "/pools/default/buckets" } }; }
  [[nodiscard]] bucket_get_all_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

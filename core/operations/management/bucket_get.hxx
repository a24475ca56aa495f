#pragma once

#include "core/management/bucket_settings.hxx"
#include "core/management/management_request.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct bucket_get_response
{
  http_error_context ctx{};
  // the defaults unless the bucket was read whole
  core::management::bucket::bucket_settings bucket{};
};

// Reads the settings of one bucket.
struct bucket_get_request : core::management::management_request<bucket_get_request, bucket_get_response>
{
  static constexpr std::string_view operation_name{ "manager_buckets_get_bucket" };
  static constexpr std::string_view method{ "GET" };

  std::string name{};

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { std::move(segment_path{ "/pools/default/buckets/" }.name(name)) };
  }
  [[nodiscard]] bucket_get_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

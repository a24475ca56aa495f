#pragma once

#include "core/management/management_request.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct bucket_drop_response
{
  http_error_context ctx{};
};

// Deletes a bucket.
struct bucket_drop_request : core::management::management_request<bucket_drop_request, bucket_drop_response>
{
  static constexpr std::string_view operation_name{ "manager_buckets_drop_bucket" };
  static constexpr std::string_view method{ "DELETE" };

  std::string name{};

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { std::move(segment_path{ "/pools/default/buckets/" }.name(name)) };
  }
  [[nodiscard]] bucket_drop_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

#pragma once

#include "core/management/management_request.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct bucket_flush_response
{
  http_error_context ctx{};
};

// Removes every document of a bucket and keeps the bucket.
struct bucket_flush_request : core::management::management_request<bucket_flush_request, bucket_flush_response>
{
  static constexpr std::string_view operation_name{ "manager_buckets_flush_bucket" };
  static constexpr std::string_view method{ "POST" };

  std::string name{};

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { std::move(segment_path{ "/pools/default/buckets/" }.name(name).text("/controller/doFlush")) };
  }
  [[nodiscard]] bucket_flush_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

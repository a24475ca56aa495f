#pragma once

#include "core/management/bucket_settings.hxx"
#include "core/management/management_request.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct bucket_create_response
{
  http_error_context ctx{};
  // the messages of a 400 reply, joined
  std::string error_message{};
};

// Creates a bucket from its settings (a form POST).
struct bucket_create_request : core::management::management_request<bucket_create_request, bucket_create_response>
{
  static constexpr std::string_view operation_name{ "manager_buckets_create_bucket" };
  static constexpr std::string_view method{ "POST" };

  core::management::bucket::bucket_settings bucket{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] bucket_create_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

#pragma once

#include "core/management/bucket_settings.hxx"
#include "core/management/management_request.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct bucket_update_response
{
  http_error_context ctx{};
  // nothing fills it: the service answers an update without the settings
  core::management::bucket::bucket_settings bucket{};
  // the messages of a 400 reply, joined
  std::string error_message{};
};

// Applies settings to the bucket that `bucket.name` names (a form POST). The type, conflict
// resolution and storage backend of a bucket cannot change and are not sent.
struct bucket_update_request : core::management::management_request<bucket_update_request, bucket_update_response>
{
  static constexpr std::string_view operation_name{ "manager_buckets_update_bucket" };
  static constexpr std::string_view method{ "POST" };

  core::management::bucket::bucket_settings bucket{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] bucket_update_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

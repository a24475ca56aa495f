#pragma once

#include "core/management/management_request.hxx"
#include "core/operations/management/collection_change.hxx"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::core::operations::management {
struct collection_update_response
{
  http_error_context ctx{};
  // the manifest's uid after the change; 0 unless it succeeded
  std::uint64_t uid{ 0 };
};

// Changes the maximum expiry or the history setting of a collection; sent even when neither is
// set. A request that sets history is sent only to a bucket that declares non-deduplicated
// history.
struct collection_update_request
  : core::management::management_request<collection_update_request, collection_update_response>
  , collection_settings_fields
{
  static constexpr std::string_view operation_name{ "manager_collections_update_collection" };
  static constexpr std::string_view method{ "PATCH" };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] collection_update_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

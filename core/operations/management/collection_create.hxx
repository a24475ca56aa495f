#pragma once

#include "core/management/management_request.hxx"
#include "core/operations/management/collection_change.hxx"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::core::operations::management {
struct collection_create_response
{
  http_error_context ctx{};
  // the manifest's uid after the change; 0 unless it succeeded
  std::uint64_t uid{ 0 };
};

// Creates a collection in a scope of a bucket. A request that sets history is sent only to a
// bucket that declares non-deduplicated history.
struct collection_create_request
  : core::management::management_request<collection_create_request, collection_create_response>
  , collection_settings_fields
{
  static constexpr std::string_view operation_name{ "manager_collections_create_collection" };
  static constexpr std::string_view method{ "POST" };

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] collection_create_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

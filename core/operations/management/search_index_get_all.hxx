#pragma once

#include "core/management/management_request.hxx"
#include "core/management/search_index.hxx"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct search_index_get_all_response
{
  http_error_context ctx{};
  std::string status{};
  // on success only
  std::string impl_version{};
  // in byte order of the names the service keys them by
  std::vector<core::management::search::index> indexes{};
};

// Reads the definitions of every search index of the cluster, or of one scope.
struct search_index_get_all_request
  : core::management::management_request<search_index_get_all_request, search_index_get_all_response>
{
  static constexpr std::string_view operation_name{ "manager_search_get_all_indexes" };
  static constexpr std::string_view method{ "GET" };
  static constexpr service_type service{ service_type::search };

  std::optional<std::string> bucket_name{};
  std::optional<std::string> scope_name{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] search_index_get_all_response make_response(http_error_context&& ctx,
                                                            io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

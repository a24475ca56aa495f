#pragma once

#include "core/management/management_request.hxx"
#include "core/query_context.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct query_index_get_all_deferred_response
{
  http_error_context ctx{};
  // the answer's "status"; empty when it was not read
  std::string status{};
  // primary indexes first, then by name; empty unless it succeeded
  std::vector<std::string> index_names{};
};

// The names of the GSI indexes of a bucket, scope or collection whose build was deferred.
struct query_index_get_all_deferred_request
  : core::management::management_request<query_index_get_all_deferred_request, query_index_get_all_deferred_response>
{
  static constexpr service_type service{ service_type::query };
  static constexpr std::string_view operation_name{ "manager_query_get_all_deferred_indexes" };
  static constexpr std::string_view method{ "POST" };

  std::string bucket_name{};
  std::string scope_name{};
  std::string collection_name{};
  // when set, it names the bucket and the scope
  query_context query_ctx{};

  // invalid_argument only for a context whose namespace is no identifier
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context) const;
  [[nodiscard]] query_index_get_all_deferred_response make_response(http_error_context&& ctx,
                                                                    io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

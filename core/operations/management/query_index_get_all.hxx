#pragma once

#include "core/management/management_request.hxx"
#include "core/management/query_index.hxx"
#include "core/query_context.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct query_index_get_all_response
{
  http_error_context ctx{};
  // the answer's "status"; empty when it was not read
  std::string status{};
  // in the answer's order: primary indexes first, then by name; empty unless it succeeded
  std::vector<core::management::query::query_index> indexes{};
};

// Lists the GSI indexes of a bucket, or of one scope, or of one collection, from the catalogue.
struct query_index_get_all_request
  : core::management::management_request<query_index_get_all_request, query_index_get_all_response>
{
  static constexpr service_type service{ service_type::query };
  static constexpr std::string_view operation_name{ "manager_query_get_all_indexes" };
  static constexpr std::string_view method{ "POST" };

  std::string bucket_name{};
  std::string scope_name{};
  std::string collection_name{};
  // when set, it names the bucket and the scope
  query_context query_ctx{};

  // invalid_argument only for a context whose namespace is no identifier
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context) const;
  [[nodiscard]] query_index_get_all_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

#pragma once

#include "core/management/management_request.hxx"
#include "core/management/query_index.hxx"
#include "core/query_context.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
using core::management::query::query_error_entry;

struct query_index_build_response
{
  http_error_context ctx{};
  // the answer's "status"; empty when it was not read
  std::string status{};
  // the answer's "errors" when it did not succeed, in its order
  std::vector<query_error_entry> errors{};
};

// Builds named indexes of one keyspace in one statement.
struct query_index_build_request
  : core::management::management_request<query_index_build_request, query_index_build_response>
{
  static constexpr service_type service{ service_type::query };
  static constexpr std::string_view operation_name{ "manager_query_build_indexes" };
  static constexpr std::string_view method{ "POST" };

  std::string bucket_name{};
  std::string scope_name{};
  std::string collection_name{};
  query_context query_ctx{};
  std::vector<std::string> index_names{};

  // invalid_argument for a keyspace that names too little
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context) const;
  [[nodiscard]] query_index_build_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

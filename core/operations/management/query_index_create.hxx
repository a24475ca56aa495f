#pragma once

#include "core/management/management_request.hxx"
#include "core/management/query_index.hxx"
#include "core/query_context.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
using core::management::query::query_error_entry;

struct query_index_create_response
{
  http_error_context ctx{};
  // the answer's "status"; empty when it was not read
  std::string status{};
  // the answer's "errors" when it did not succeed, in its order
  std::vector<query_error_entry> errors{};
};

// Creates a primary or a secondary index of the query service on a keyspace.
struct query_index_create_request
  : core::management::management_request<query_index_create_request, query_index_create_response>
{
  static constexpr service_type service{ service_type::query };
  static constexpr std::string_view operation_name{ "manager_query_create_index" };
  static constexpr std::string_view method{ "POST" };

  std::string bucket_name{};
  std::string scope_name{};
  std::string collection_name{};
  // a primary index may be left without a name
  std::string index_name{};
  // the index keys of a secondary index: names, or paths the caller quoted ("`a`.`b`")
  std::vector<std::string> fields{};
  query_context query_ctx{};
  bool is_primary{ false };
  bool ignore_if_exists{ false };
  // the filter of a partial index, in the query language as the caller wrote it
  std::optional<std::string> condition{};
  std::optional<bool> deferred{};
  std::optional<std::int32_t> num_replicas{};

  // invalid_argument for a keyspace that names too little, or an empty index key
  [[nodiscard]] std::error_code encode_to(io::http_request& encoded, const http_command_context& context) const;
  [[nodiscard]] query_index_create_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management

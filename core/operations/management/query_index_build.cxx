#include "core/operations/management/query_index_build.hxx"

#include "core/error_codes.hxx"
#include "core/management/query_index_reply.hxx"
#include "core/management/query_index_statement.hxx"

namespace tarnwick::core::operations::management {
using namespace core::management::query;

std::error_code
query_index_build_request::encode_to(io::http_request& encoded, const http_command_context& /* context */) const
{
  if (!query_index_keyspace_is_valid(bucket_name, scope_name, collection_name, query_ctx)) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  std::string names{};
  for (const auto& name : index_names) {
    names += names.empty() ? quoted_name(name) : "," + quoted_name(name);
  }
  encode_statement(encoded,
                   "BUILD INDEX ON " + query_index_keyspace(bucket_name, scope_name, collection_name, query_ctx) +
                     " (" + names + ")",
                   query_ctx);
  return {};
}

query_index_build_response
query_index_build_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // judged by the answer's own words whatever the HTTP status
  return decode_index_statement<query_index_build_response>(std::move(ctx), encoded, index_limit_or_status_error);
}
} // namespace tarnwick::core::operations::management

#include "core/operations/management/query_index_drop.hxx"

#include "core/error_codes.hxx"
#include "core/management/query_index_reply.hxx"
#include "core/management/query_index_statement.hxx"

namespace tarnwick::core::operations::management {
using namespace core::management::query;

std::error_code
query_index_drop_request::encode_to(io::http_request& encoded, const http_command_context& /* context */) const
{
  if (!query_index_keyspace_is_valid(bucket_name, scope_name, collection_name, query_ctx)) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  const auto keyspace = query_index_keyspace(bucket_name, scope_name, collection_name, query_ctx);
  std::string statement{};
  if (is_primary && index_name.empty()) {
    statement = "DROP PRIMARY INDEX ON " + keyspace + " USING GSI";
  } else if (!bucket_name.empty() && (collection_name.empty() || scope_name.empty())) {
    // an index of the bucket itself is named by the bucket
    statement = "DROP INDEX " + quoted_name(bucket_name) + "." + quoted_name(index_name) + " USING GSI";
  } else {
    statement = "DROP INDEX " + quoted_name(index_name) + " ON " + keyspace + " USING GSI";
  }
  encode_statement(encoded, statement, query_ctx);
  return {};
}

query_index_drop_response
query_index_drop_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // judged by the answer's own words whatever the HTTP status
  return decode_index_statement<query_index_drop_response>(
    std::move(ctx), encoded, [this](const auto& errors, std::uint32_t status, std::string_view body) {
      return index_drop_error(errors, ignore_if_does_not_exist, status, body);
    });
}
} // namespace tarnwick::core::operations::management

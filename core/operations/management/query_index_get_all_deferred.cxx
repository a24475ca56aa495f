#include "core/operations/management/query_index_get_all_deferred.hxx"

#include "core/error_codes.hxx"
#include "core/management/json_record.hxx"
#include "core/management/query_index.hxx"
#include "core/management/query_index_reply.hxx"
#include "core/management/query_index_statement.hxx"

namespace tarnwick::core::operations::management {
using namespace core::management::query;

std::error_code
query_index_get_all_deferred_request::encode_to(io::http_request& encoded,
                                                const http_command_context& /* context */) const
{
  const auto statement = "SELECT RAW name FROM system:indexes WHERE " + catalogue_filter(scope_name, collection_name) +
                         R"( AND state = "deferred" AND `using` = "gsi" ORDER BY is_primary DESC, name ASC)";
  if (!encode_catalogue_selection(encoded, statement, bucket_name, scope_name, collection_name, query_ctx)) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  return {};
}

query_index_get_all_deferred_response
query_index_get_all_deferred_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_catalogue_selection<query_index_get_all_deferred_response>(
    std::move(ctx), encoded, [](query_index_get_all_deferred_response& response, const auto& name) {
      response.index_names.push_back(core::management::text_of(name, "results"));
    });
}
} // namespace tarnwick::core::operations::management

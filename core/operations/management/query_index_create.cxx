#include "core/operations/management/query_index_create.hxx"

#include "core/error_codes.hxx"
#include "core/management/query_index_reply.hxx"
#include "core/management/query_index_statement.hxx"
#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
using namespace core::management::query;

std::error_code
query_index_create_request::encode_to(io::http_request& encoded, const http_command_context& /* context */) const
{
  if (!query_index_keyspace_is_valid(bucket_name, scope_name, collection_name, query_ctx)) {
    return errc::make_error_code(errc::common::invalid_argument);
  }
  std::string keys{};
  for (const auto& field : fields) {
    auto key = index_key_text(field);
    if (!key) {
      return errc::make_error_code(errc::common::invalid_argument);
    }
    keys += keys.empty() ? *key : ", " + *key;
  }
  auto with = utils::json::value::object();
  if (deferred) {
    with["defer_build"] = *deferred;
  }
  if (num_replicas) {
    with["num_replica"] = *num_replicas;
  }
  const auto with_clause = with.empty() ? std::string{} : "WITH " + utils::json::json_to_text(with);
  const auto keyspace = query_index_keyspace(bucket_name, scope_name, collection_name, query_ctx);
  std::string statement{};
  if (is_primary) {
    statement = "CREATE PRIMARY INDEX " + (index_name.empty() ? std::string{} : quoted_name(index_name)) + " ON " +
                keyspace + " USING GSI " + with_clause;
  } else {
    statement = "CREATE INDEX " + quoted_name(index_name) + " ON " + keyspace + "(" + keys + ") " +
                (condition ? "WHERE " + *condition : std::string{}) + " USING GSI " + with_clause;
  }
  encode_statement(encoded, statement, query_ctx);
  return {};
}

query_index_create_response
query_index_create_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // judged by the answer's own words whatever the HTTP status
  return decode_index_statement<query_index_create_response>(
    std::move(ctx), encoded, [this](const auto& errors, std::uint32_t status, std::string_view body) {
      return index_create_error(errors, ignore_if_exists, status, body);
    });
}
} // namespace tarnwick::core::operations::management

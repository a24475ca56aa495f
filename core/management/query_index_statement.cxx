#include "core/management/query_index_statement.hxx"

#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::management::query {
std::string
quoted_name(std::string_view name)
{
  std::string text{};
  text.reserve(name.size() + 2);
  text.push_back('`');
  for (const char c : name) {
    text.push_back(c);
    if (c == '`') {
      text.push_back('`');
    }
  }
  text.push_back('`');
  return text;
}

bool
is_quoted_path(std::string_view text) noexcept
{
  std::size_t i = 0;
  const auto n = text.size();
  while (true) {
    if (i >= n || text[i] != '`') {
      return false;
    }
    ++i;
    std::size_t length = 0;
    bool closed = false;
    while (i < n) {
      if (text[i] != '`') {
        ++i;
        ++length;
        continue;
      }
      if (i + 1 < n && text[i + 1] == '`') {
        i += 2;
        ++length;
        continue;
      }
      closed = true;
      ++i;
      break;
    }
    if (!closed || length == 0) {
      return false;
    }
    if (i == n) {
      return true;
    }
    if (text[i] != '.') {
      return false;
    }
    ++i;
  }
}

std::optional<std::string>
index_key_text(std::string_view key)
{
  if (key.empty()) {
    return std::nullopt;
  }
  if (is_quoted_path(key)) {
    return std::string{ key };
  }
  return quoted_name(key);
}

std::string
query_index_keyspace(const std::string& bucket_name,
                     const std::string& scope_name,
                     const std::string& collection_name,
                     const query_context& query_ctx)
{
  if (query_ctx.is_set()) {
    return query_ctx.value() + "." + quoted_name(collection_name);
  }
  if (!scope_name.empty() || !collection_name.empty()) {
    return "default:" + quoted_name(bucket_name) + "." + quoted_name(scope_name) + "." + quoted_name(collection_name);
  }
  return "default:" + quoted_name(bucket_name);
}

bool
query_index_keyspace_is_valid(const std::string& bucket_name,
                              const std::string& scope_name,
                              const std::string& collection_name,
                              const query_context& query_ctx)
{
  if (query_ctx.is_set()) {
    return query_ctx.namespace_is_identifier();
  }
  return !bucket_name.empty() && scope_name.empty() == collection_name.empty();
}

void
encode_statement(io::http_request& encoded,
                 const std::string& statement,
                 const query_context& query_ctx,
                 std::initializer_list<std::pair<std::string_view, std::string>> parameters)
{
  auto body = utils::json::value::object();
  body["statement"] = statement;
  body["client_context_id"] = encoded.client_context_id;
  if (query_ctx.is_set()) {
    body["query_context"] = query_ctx.value();
  }
  for (const auto& [name, value] : parameters) {
    body[std::string{ name }] = value;
  }
  encoded.headers["content-type"] = "application/json";
  encoded.method = "POST";
  encoded.path = "/query/service";
  encoded.body = utils::json::json_to_text(body);
}

std::string
catalogue_filter(const std::string& scope_name, const std::string& collection_name)
{
  std::string filter{ "bucket_id = $bucket_name" };
  if (!collection_name.empty()) {
    filter = "((" + filter + " AND scope_id = $scope_name) AND keyspace_id = $collection_name)";
  } else if (!scope_name.empty()) {
    filter = "(" + filter + " AND scope_id = $scope_name)";
  }
  if (collection_name.empty() || collection_name == "_default") {
    // indexes whose keyspace is the bucket itself
    filter = "(" + filter + " OR (bucket_id IS MISSING AND keyspace_id = $bucket_name))";
  }
  return filter;
}

bool
encode_catalogue_selection(io::http_request& encoded,
                           const std::string& statement,
                           const std::string& bucket_name,
                           const std::string& scope_name,
                           const std::string& collection_name,
                           const query_context& query_ctx)
{
  const bool from_context = query_ctx.is_set();
  if (from_context && !query_ctx.namespace_is_identifier()) {
    return false;
  }
  encode_statement(encoded,
                   statement,
                   query_ctx,
                   { { "$bucket_name", from_context ? query_ctx.bucket_name() : bucket_name },
                     { "$scope_name", from_context ? query_ctx.scope_name() : scope_name },
                     { "$collection_name", collection_name } });
  return true;
}
} // namespace tarnwick::core::management::query

#pragma once

// The text the query index statements are made of: names between backticks, the caller's index
// keys, the keyspace after "ON", the test that a request names enough to form one, and the JSON
// body that carries a statement to the query service. Conditions are query-language text by
// design: they are placed as the caller wrote them, and quoting inside them is the caller's.

#include "core/io/http_message.hxx"
#include "core/query_context.hxx"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::core::management::query {
// "`name`", each backtick inside doubled.
[[nodiscard]] std::string
quoted_name(std::string_view name);

// Whether the text is a path of quoted names joined by dots ("`a`.`b```"), each name non-empty
// and every backtick inside it doubled.
[[nodiscard]] bool
is_quoted_path(std::string_view text) noexcept;

// An index key as the statement holds it: a quoted path as given, anything else quoted as one
// name. Nothing for an empty key.
[[nodiscard]] std::optional<std::string>
index_key_text(std::string_view key);

// The keyspace after "ON": relative to the query context when it is set, else
// "default:`bucket`" or "default:`bucket`.`scope`.`collection`".
[[nodiscard]] std::string
query_index_keyspace(const std::string& bucket_name,
                     const std::string& scope_name,
                     const std::string& collection_name,
                     const query_context& query_ctx);

// A set context with a namespace of identifier characters, or a bucket with both or neither of
// scope and collection.
[[nodiscard]] bool
query_index_keyspace_is_valid(const std::string& bucket_name,
                              const std::string& scope_name,
                              const std::string& collection_name,
                              const query_context& query_ctx);

// Fills a POST of "/query/service" with the statement: "client_context_id" from the encoded
// request, "query_context" when the context is set, and the named parameters given (members
// whose keys start with "$").
void
encode_statement(io::http_request& encoded,
                 const std::string& statement,
                 const query_context& query_ctx,
                 std::initializer_list<std::pair<std::string_view, std::string>> parameters = {});

// The condition of a selection from "system:indexes" over the named parameters $bucket_name,
// $scope_name and $collection_name; the names themselves never enter the statement.
[[nodiscard]] std::string
catalogue_filter(const std::string& scope_name, const std::string& collection_name);

// A selection from the catalogue with its named parameters, taken from the context when it is
// set. False (nothing written) for a set context whose namespace is no identifier.
[[nodiscard]] bool
encode_catalogue_selection(io::http_request& encoded,
                           const std::string& statement,
                           const std::string& bucket_name,
                           const std::string& scope_name,
                           const std::string& collection_name,
                           const query_context& query_ctx);
} // namespace tarnwick::core::management::query

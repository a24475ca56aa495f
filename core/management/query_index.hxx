#pragma once

// What the query service tells of its indexes: one index of the catalogue "system:indexes", and
// the error entries of an answer to an index statement, with the codes callers test for.

#include "core/utils/json.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::core::management::query {
struct query_index
{
  bool is_primary{ false };
  std::string name{};
  std::string state{};
  // "using": the index service ("gsi")
  std::string type{};
  std::vector<std::string> index_key{};
  std::optional<std::string> partition{};
  std::optional<std::string> condition{};
  std::string bucket_name{};
  // both hold a value exactly when the catalogue names a bucket ("bucket_id"); an index of the
  // bucket itself has neither
  std::optional<std::string> scope_name{};
  std::optional<std::string> collection_name{};
};

// One entry of an answer's "errors".
struct query_error_entry
{
  std::uint64_t code{ 0 };
  std::string message{};
};

// The answer to a create, drop or build: "status", and "errors" when it is not "success" ("errors"
// may be absent). Throws reply_shape_error for another shape.
struct index_statement_reply
{
  std::string status{};
  std::vector<query_error_entry> errors{};

  [[nodiscard]] bool succeeded() const noexcept { return status == "success"; }
};

[[nodiscard]] index_statement_reply
read_index_statement_reply(const utils::json::value& reply);

// One entry of the catalogue; throws reply_shape_error.
[[nodiscard]] query_index
read_query_index(const utils::json::value& entry);

// The code of an answer to a create that did not succeed; `http_status` and `body` decide when
// no entry names a known condition.
[[nodiscard]] std::error_code
index_create_error(const std::vector<query_error_entry>& errors,
                   bool ignore_if_exists,
                   std::uint32_t http_status,
                   std::string_view body);

// The same for a drop.
[[nodiscard]] std::error_code
index_drop_error(const std::vector<query_error_entry>& errors,
                 bool ignore_if_does_not_exist,
                 std::uint32_t http_status,
                 std::string_view body);

// The limit code of the last entry of a reply body that holds "errors", if any; never throws. For
// the replies whose status rule would hide what the service said.
[[nodiscard]] std::optional<std::error_code>
limit_error_in_body(std::string_view body) noexcept;

// The same for a build or a listing: the limit code of the last entry, else the status rule.
[[nodiscard]] std::error_code
index_limit_or_status_error(const std::vector<query_error_entry>& errors,
                            std::uint32_t http_status,
                            std::string_view body);
} // namespace tarnwick::core::management::query

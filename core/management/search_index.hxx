#pragma once

// The definition of one search index, as the search service stores it: read from the replies of
// get and get all, written as the body of an upsert. The parameters are kept as JSON text and
// never looked into here.

#include "core/utils/json.hxx"

#include <string>

namespace tarnwick::core::management::search {
struct index
{
  // empty: not set
  std::string uuid{};
  std::string name{};
  std::string type{};
  // JSON texts: read, an object in compact form (members in byte order); written, any JSON
  std::string params_json{};
  std::string source_uuid{};
  std::string source_name{};
  std::string source_type{};
  std::string source_params_json{};
  std::string plan_params_json{};
};

// "uuid", "name" and "type" must be texts, "sourceUUID", "sourceName" and "sourceType" texts when
// present; "params", "sourceParams" and "planParams" are kept only when they are objects. Throws
// reply_shape_error for any other shape.
[[nodiscard]] index
index_from_json(const utils::json::value& definition);

// The compact JSON text of the definition: "name", "type" and "sourceType" always, the others
// only when set, the three parameter texts as the values they hold. Throws utils::json::parse_error
// when one of them is no JSON text.
[[nodiscard]] std::string
index_to_json_text(const index& definition);
} // namespace tarnwick::core::management::search

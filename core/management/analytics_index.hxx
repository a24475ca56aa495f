#pragma once

#include "core/management/json_record.hxx"

#include <map>
#include <optional>
#include <string>

namespace tarnwick::core::management::analytics {
// One index as the analytics metadata lists it.
struct index
{
  std::string name{};
  std::string dataverse_name{};
  std::string dataset_name{};
  bool is_primary{ false };
};

// "IndexName", "DataverseName" and "DatasetName" (texts) and "IsPrimary" (a boolean); other
// members are ignored. Throws reply_shape_error.
[[nodiscard]] index
read_index(const utils::json::value& element);

// The field list of CREATE INDEX: for each field (a name, or a path of names joined by '.') and
// its type, in the map's order, each name of the path in backticks, a colon and the type, joined
// by ","; "`address`.`city`:string,`age`:int64". Nothing when an entry would not stay one entry
// of the list: an empty name of the path, a name that holds a backtick, a parenthesis, a comma or
// a colon, or a type that is not one of the analytics index types (any case; sent in lower case).
[[nodiscard]] std::optional<std::string>
index_field_list(const std::map<std::string, std::string>& fields);
} // namespace tarnwick::core::management::analytics

#include "core/management/analytics_index.hxx"

#include <array>
#include <string_view>

namespace tarnwick::core::management::analytics {
namespace {
// The types an analytics index may key on, in lower case.
constexpr std::array<std::string_view, 21> index_types{
  "bigint",   "binary",   "boolean",
  "date",     "datetime", "day_time_duration",
  "double",   "duration", "float",
  "int",      "int8",     "int16",
  "int32",    "int64",    "integer",
  "smallint", "string",   "time",
  "tinyint",  "uuid",     "year_month_duration",
};

std::optional<std::string_view>
known_type(std::string_view type)
{
  for (const auto known : index_types) {
    if (known.size() != type.size()) {
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; i < type.size() && same; ++i) {
      const char c = (type[i] >= 'A' && type[i] <= 'Z') ? static_cast<char>(type[i] - 'A' + 'a') : type[i];
      same = c == known[i];
    }
    if (same) {
      return known;
    }
  }
  return std::nullopt;
}

bool
name_stays_one_name(std::string_view name)
{
  return !name.empty() && name.find_first_of("`(),:") == std::string_view::npos;
}

// "a.b" -> "`a`.`b`"; false when a name of the path is refused.
bool
append_path(std::string& out, std::string_view path)
{
  for (;;) {
    const auto dot = path.find('.');
    const auto name = path.substr(0, dot);
    if (!name_stays_one_name(name)) {
      return false;
    }
    out += '`';
    out += name;
    out += '`';
    if (dot == std::string_view::npos) {
      return true;
    }
    out += '.';
    path.remove_prefix(dot + 1);
  }
}
} // namespace

index
read_index(const utils::json::value& element)
{
  const json_record record{ element, "index" };
  return {
    record.text("IndexName"), record.text("DataverseName"), record.text("DatasetName"), record.boolean("IsPrimary")
  };
}

std::optional<std::string>
index_field_list(const std::map<std::string, std::string>& fields)
{
  std::string list{};
  for (const auto& [path, type] : fields) {
    const auto known = known_type(type);
    if (!known) {
      return std::nullopt;
    }
    if (!list.empty()) {
      list += ',';
    }
    if (!append_path(list, path)) {
      return std::nullopt;
    }
    list += ':';
    list += *known;
  }
  return list;
}
} // namespace tarnwick::core::management::analytics

/*
 * Walks the JSON text of an index's parameters from "mapping" through "types" to each type's
 * "properties", looking for a vector field. maps_a_vector_field handles the outer levels and hands
 * each type's properties to has_vector_field, which recurses. Both return a pair of error and
 * answer, and the first error or hit ends the whole walk, so what follows it is not checked.
 */
#include "core/management/search_index_mapping.hxx"

#include "core/error_codes.hxx"
#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::management::search {
namespace {
const auto shape_error = errc::make_error_code(errc::common::invalid_argument);

// The members of "properties" in byte order of their names, nested "properties" first.
std::pair<std::error_code, bool>
has_vector_field(const utils::json::value& properties, std::size_t depth)
{
  if (!properties.is_object()) {
    return { {}, false };
  }
  // Bounds the recursion, and with it the stack. A type's own "properties" are depth 0 and each
  // nested level adds one.
  if (depth > utils::json::max_nesting_depth) {
    return { shape_error, false };
  }
  for (const auto& [name, field] : properties.items()) {
    if (!field.is_object()) {
      return { shape_error, false };
    }
    if (auto nested = field.find("properties"); nested != field.end()) {
      // An error and a hit both leave at once; a nested level without either falls through to this
      // field's own "fields".
      if (auto [ec, found] = has_vector_field(*nested, depth + 1); ec || found) {
        return { ec, found };
      }
    }
    auto fields = field.find("fields");
    if (fields == field.end() || !fields->is_array()) {
      continue;
    }
    for (const auto& entry : *fields) {
      if (!entry.is_object()) {
        return { shape_error, false };
      }
      auto type = entry.find("type");
      if (type != entry.end() && type->is_string() &&
          (type->get_ref<const std::string&>() == "vector" || type->get_ref<const std::string&>() == "vector_base64")) {
        return { {}, true };
      }
    }
  }
  return { {}, false };
}
} // namespace

std::pair<std::error_code, bool>
maps_a_vector_field(const std::string& params_json)
{
  if (params_json.empty()) {
    return { {}, false };
  }
  const auto params = utils::json::parse_json_text(params_json);
  if (!params.is_object()) {
    return { shape_error, false };
  }
  auto mapping = params.find("mapping");
  // A missing "mapping" means no vector field, while one of the wrong kind is an error. "types" is
  // treated more loosely: any kind but an object counts as having none.
  if (mapping == params.end()) {
    return { {}, false };
  }
  if (!mapping->is_object()) {
    return { shape_error, false };
  }
  auto types = mapping->find("types");
  if (types == mapping->end() || !types->is_object()) {
    return { {}, false };
  }
  for (const auto& [name, type_mapping] : types->items()) {
    if (!type_mapping.is_object()) {
      return { shape_error, false };
    }
    if (auto properties = type_mapping.find("properties"); properties != type_mapping.end()) {
      if (auto [ec, found] = has_vector_field(*properties, 0); ec || found) {
        return { ec, found };
      }
    }
  }
  return { {}, false };
}

} // namespace tarnwick::core::management::search

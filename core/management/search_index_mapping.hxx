#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace tarnwick::core::management::search {
// Whether the parameters map a field of any type mapping as a vector ("fields" of "type" "vector"
// or "vector_base64", at any depth of "properties"). invalid_argument when a mapping the walk
// meets is not an object; throws utils::json::parse_error when the text is no JSON.
[[nodiscard]] std::pair<std::error_code, bool>
maps_a_vector_field(const std::string& params_json);
} // namespace tarnwick::core::management::search

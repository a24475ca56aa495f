/*
 * Picks the reference and context strings out of a JSON error body, treating unreadable input as
 * no information and not as a failure.
 */
#include "core/protocol/extended_error_info.hxx"

#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::protocol {
bool
parse_extended_error_info(const std::byte* value, std::size_t size, key_value_extended_error_info& info)
{
  utils::json::value parsed;
  try {
    parsed = utils::json::parse_json_bytes(value, size);
  } catch (const utils::json::parse_error&) {
    return false;
  }
  if (!parsed.is_object()) {
    return false;
  }
  const auto* error = utils::json::find(parsed, "error");
  if (error == nullptr || !error->is_object()) {
    return false;
  }
  // Filled aside and moved out at the end, so strings from an earlier call do not survive. A
  // missing or non-string member keeps its default: {"error": {}} still returns true.
  key_value_extended_error_info result{};
  if (const auto* ref = utils::json::find(*error, "ref"); ref != nullptr && ref->is_string()) {
    result.reference = utils::json::get_string(*ref);
  }
  if (const auto* context = utils::json::find(*error, "context"); context != nullptr && context->is_string()) {
    result.context = utils::json::get_string(*context);
  }
  info = std::move(result);
  return true;
}
} // namespace tarnwick::core::protocol

/*
 * Turns an attribute text into its enumerator by scanning a constant table from the front and
 * returning the first match.
 */
#include "core/topology/error_map.hxx"

#include <array>
#include <utility>

namespace tarnwick::core {
namespace {
// The size is written out, so it must change with the entries. Too small does not compile; too
// large leaves spare pairs of an empty text and value 0, and an empty name would then be found as
// success.
constexpr std::array<std::pair<std::string_view, error_map_attribute>, 20> attribute_names{ {
  { "success", error_map_attribute::success },
  { "item-only", error_map_attribute::item_only },
  { "invalid-input", error_map_attribute::invalid_input },
  { "fetch-config", error_map_attribute::fetch_config },
  { "conn-state-invalidated", error_map_attribute::conn_state_invalidated },
  { "auth", error_map_attribute::auth },
  { "special-handling", error_map_attribute::special_handling },
  { "support", error_map_attribute::support },
  { "temp", error_map_attribute::temp },
  { "internal", error_map_attribute::internal },
  { "retry-now", error_map_attribute::retry_now },
  { "retry-later", error_map_attribute::retry_later },
  { "subdoc", error_map_attribute::subdoc },
  { "dcp", error_map_attribute::dcp },
  { "auto-retry", error_map_attribute::auto_retry },
  { "item-locked", error_map_attribute::item_locked },
  { "item-deleted", error_map_attribute::item_deleted },
  { "rate-limit", error_map_attribute::rate_limit },
  { "system-constraint", error_map_attribute::system_constraint },
  { "no-retry", error_map_attribute::no_retry },
} };
} // namespace

std::optional<error_map_attribute>
error_map_attribute_from_name(std::string_view name)
{
  for (const auto& [text, value] : attribute_names) {
    // Whole texts are compared byte by byte, so "Retry-Now" does not match.
    if (text == name) {
      return value;
    }
  }
  return std::nullopt;
}
} // namespace tarnwick::core

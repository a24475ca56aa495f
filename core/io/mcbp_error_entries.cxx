/*
 * Keeps status 0 apart from the ordered map, so the lookup for a success reply needs no search.
 */
#include "core/io/mcbp_error_entries.hxx"

namespace tarnwick::core::io {
mcbp_error_entries::mcbp_error_entries(const error_map& map)
{
  for (const auto& [status, info] : map.errors) {
    key_value_error_map_info entry{ info.code, info.name, info.description, info.attributes };
    if (status == 0) {
      success_.emplace(std::move(entry));
    } else {
      entries_.emplace(status, std::move(entry));
    }
  }
}

const std::optional<key_value_error_map_info>&
mcbp_error_entries::none() noexcept
{
  // Static, so the reference returned stays valid after the call.
  static const std::optional<key_value_error_map_info> empty{};
  return empty;
}
} // namespace tarnwick::core::io

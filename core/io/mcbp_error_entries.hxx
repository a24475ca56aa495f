#pragma once

#include "core/key_value_error_map_info.hxx"
#include "core/topology/error_map.hxx"

#include <cstdint>
#include <map>
#include <optional>

namespace tarnwick::core::io {
// The entries of a node's error map in the form each reply hands to its handler, built once when
// the map arrives: a reply then passes a reference to its entry instead of building a copy.
class mcbp_error_entries
{
public:
  explicit mcbp_error_entries(const error_map& map);

  // The entry of `status`; empty for a status the map does not name.
  [[nodiscard]] const std::optional<key_value_error_map_info>& find(std::uint16_t status) const noexcept
  {
    if (status == 0) {
      // nearly every reply: no search
      return success_;
    }
    if (auto it = entries_.find(status); it != entries_.end()) {
      return it->second;
    }
    return none();
  }

  // The entry of a reply for which there is no map.
  [[nodiscard]] static const std::optional<key_value_error_map_info>& none() noexcept;

private:
  std::optional<key_value_error_map_info> success_{};
  std::map<std::uint16_t, std::optional<key_value_error_map_info>> entries_{};
};
} // namespace tarnwick::core::io

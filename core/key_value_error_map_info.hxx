#pragma once

#include "core/topology/error_map.hxx"

#include <cstdint>
#include <set>
#include <string>

namespace tarnwick::core {
// The error-map entry of a status, handed with every key-value response.
struct key_value_error_map_info
{
  std::uint16_t code{};
  std::string name{};
  std::string description{};
  std::set<error_map_attribute> attributes{};
};
} // namespace tarnwick::core

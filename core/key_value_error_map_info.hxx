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

  // Whether the server asks for the request to be sent again at once ("retry-now"); the other
  // retry attributes leave the choice to the client's strategy.
  [[nodiscard]] bool has_retry_attribute() const { return attributes.count(error_map_attribute::retry_now) != 0; }
};
} // namespace tarnwick::core

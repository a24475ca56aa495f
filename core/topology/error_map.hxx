#pragma once

#include "core/utils/uuid.hxx"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarnwick::core {
// How the key-value server tells the client to treat a status.
enum class error_map_attribute : std::uint8_t
{
  success = 0,
  item_only = 1,
  invalid_input = 2,
  fetch_config = 3,
  conn_state_invalidated = 4,
  auth = 5,
  special_handling = 6,
  support = 7,
  temp = 8,
  internal = 9,
  retry_now = 10,
  retry_later = 11,
  subdoc = 12,
  dcp = 13,
  auto_retry = 14,
  item_locked = 15,
  item_deleted = 16,
  rate_limit = 17,
  system_constraint = 18,
  no_retry = 19,
};

// The attribute named by a map text ("retry-now", ...), or nothing for a text outside the table.
std::optional<error_map_attribute>
error_map_attribute_from_name(std::string_view name);

// The key-value server's description of its status codes.
struct error_map
{
  struct error_info
  {
    std::uint16_t code{};
    std::string name{};
    std::string description{};
    std::set<error_map_attribute> attributes{};
  };

  uuid::uuid_t id{};
  std::uint16_t version{};
  std::uint16_t revision{};
  std::map<std::uint16_t, error_info> errors{};
};
} // namespace tarnwick::core

#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

namespace tarnwick::core {
// The services a node can offer. The text form is what log lines and messages show.
enum class service_type : std::uint8_t
{
  kv = 0,
  query = 1,
  analytics = 2,
  search = 3,
  views = 4,
  mgmt = 5,
  eventing = 6,
};

// "kv", "query", ... ; any value outside the enumeration gives "unknown".
constexpr std::string_view
service_type_name(service_type type) noexcept
{
  switch (type) {
    case service_type::kv:
      return "kv";
    case service_type::query:
      return "query";
    case service_type::analytics:
      return "analytics";
    case service_type::search:
      return "search";
    case service_type::views:
      return "views";
    case service_type::mgmt:
      return "mgmt";
    case service_type::eventing:
      return "eventing";
  }
  return "unknown";
}
} // namespace tarnwick::core

template<>
struct fmt::formatter<tarnwick::core::service_type> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(tarnwick::core::service_type type, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(tarnwick::core::service_type_name(type), ctx);
  }
};

#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::core {
// Address family used when sessions resolve host names.
enum class ip_protocol : std::uint32_t
{
  any = 0,
  force_ipv4 = 1,
  force_ipv6 = 2,
};

// "any", "force_ipv4", "force_ipv6"; "unknown" for any other value.
[[nodiscard]] constexpr std::string_view
ip_protocol_name(ip_protocol value) noexcept
{
  switch (value) {
    case ip_protocol::any:
      return "any";
    case ip_protocol::force_ipv4:
      return "force_ipv4";
    case ip_protocol::force_ipv6:
      return "force_ipv6";
  }
  return "unknown";
}
} // namespace tarnwick::core

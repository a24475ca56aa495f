#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::core {
// Whether the server's certificate is verified.
enum class tls_verify_mode : std::uint32_t
{
  none = 0,
  peer = 1,
};

// "none", "peer"; "unknown" for any other value.
[[nodiscard]] constexpr std::string_view
tls_verify_mode_name(tls_verify_mode value) noexcept
{
  switch (value) {
    case tls_verify_mode::none:
      return "none";
    case tls_verify_mode::peer:
      return "peer";
  }
  return "unknown";
}
} // namespace tarnwick::core

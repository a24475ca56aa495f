#pragma once

#include <fmt/core.h>

#include <string_view>

namespace tarnwick::core::sasl {
// The status half of every start and step result.
enum class error
{
  OK = 0,
  CONTINUE = 1,
  FAIL = 2,
  BAD_PARAM = 3,
  NO_MEM = 4,
  NO_MECH = 5,
  NO_USER = 6,
  PASSWORD_ERROR = 7,
  NO_RBAC_PROFILE = 8,
  AUTH_PROVIDER_DIED = 9,
};

// "ok", "continue", "fail", "bad_param", "no_mem", "no_mech", "no_user", "password_error",
// "no_rbac_profile", "auth_provider_died"; "unknown" for any other value.
[[nodiscard]] std::string_view
to_string(error status) noexcept;
} // namespace tarnwick::core::sasl

template<>
struct fmt::formatter<tarnwick::core::sasl::error> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(tarnwick::core::sasl::error status, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(tarnwick::core::sasl::to_string(status), ctx);
  }
};

/*
 * Maps each status to a fixed lower-case name, which the fmt formatter prints. The names are
 * string literals, so the returned view never dangles.
 */
#include "core/sasl/error.hxx"

namespace tarnwick::core::sasl {
std::string_view
to_string(error status) noexcept
{
  switch (status) {
    case error::OK:
      return "ok";
    case error::CONTINUE:
      return "continue";
    case error::FAIL:
      return "fail";
    case error::BAD_PARAM:
      return "bad_param";
    case error::NO_MEM:
      return "no_mem";
    case error::NO_MECH:
      return "no_mech";
    case error::NO_USER:
      return "no_user";
    case error::PASSWORD_ERROR:
      return "password_error";
    case error::NO_RBAC_PROFILE:
      return "no_rbac_profile";
    case error::AUTH_PROVIDER_DIED:
      return "auth_provider_died";
  }
  // Reached only when an integer outside the enumerators was cast to error.
  return "unknown";
}
} // namespace tarnwick::core::sasl

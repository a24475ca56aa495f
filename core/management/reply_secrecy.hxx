#pragma once

namespace tarnwick::core::management {
// Whether a reply may echo a secret its request sent (a password, a key): a request type that
// declares body_is_secret gets secret from management_request::secrecy().
enum class reply_secrecy
{
  open,
  secret,
};
} // namespace tarnwick::core::management

/*
 * Builds the single PLAIN message in a member buffer, so that the returned view outlives start,
 * and refuses a further step.
 */
#include "core/sasl/plain/plain.hxx"

#include <stdexcept>

namespace tarnwick::core::sasl::mechanism::plain {
step_result
ClientBackend::start()
{
  const std::string username = usernameCallback();
  const std::string password = passwordCallback();
  buffer.clear();
  // The 2 is for the NULs: user "ab" and password "xyz" make 7 bytes.
  buffer.reserve(username.size() + password.size() + 2);
  buffer.push_back('\0');
  buffer.append(username);
  buffer.push_back('\0');
  buffer.append(password);
  return { error::OK, buffer };
}

step_result
ClientBackend::step(std::string_view /* input */)
{
  throw std::logic_error("tw::sasl::mechanism::plain::ClientBackend::step(): Plain auth should not call step");
}
} // namespace tarnwick::core::sasl::mechanism::plain

#pragma once

#include "core/sasl/callbacks.hxx"
#include "core/sasl/error.hxx"

#include <string_view>
#include <utility>

namespace tarnwick::core::sasl {
class ClientContext;

// A status and the bytes to send. The bytes belong to the backend and stay valid until its next
// start or step, or its destruction; empty when there is nothing to send.
using step_result = std::pair<error, std::string_view>;

// One mechanism's side of the exchange, owned by its ClientContext.
class MechanismBackend
{
public:
  MechanismBackend(UsernameCallback username, PasswordCallback password, ClientContext& context)
    : usernameCallback(std::move(username))
    , passwordCallback(std::move(password))
    , context(context)
  {
  }
  MechanismBackend(const MechanismBackend&) = delete;
  MechanismBackend& operator=(const MechanismBackend&) = delete;
  MechanismBackend(MechanismBackend&&) = delete;
  MechanismBackend& operator=(MechanismBackend&&) = delete;
  virtual ~MechanismBackend() = default;

  // The first client message.
  virtual step_result start() = 0;
  // The next client message for a server challenge.
  virtual step_result step(std::string_view input) = 0;
  // The mechanism's name as sent to the server.
  [[nodiscard]] virtual std::string_view getName() const = 0;

protected:
  UsernameCallback usernameCallback;
  PasswordCallback passwordCallback;
  ClientContext& context;
};
} // namespace tarnwick::core::sasl

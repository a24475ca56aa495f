#pragma once

#include "core/sasl/callbacks.hxx"
#include "core/sasl/context.hxx"
#include "core/sasl/mechanism_backend.hxx"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::sasl {
// The client side of one authentication exchange: picks the mechanism from the names it may
// use and forwards start, step and getName to that mechanism's backend.
class ClientContext : public Context
{
public:
  // Throws unknown_mechanism ("unknown mechanism") when no name is usable; a SCRAM backend also
  // throws what drawing its client nonce throws (see scram::ClientBackend).
  ClientContext(UsernameCallback username, PasswordCallback password, const std::vector<std::string>& mechanisms);

  // The same with a fixed SCRAM client nonce instead of a random one, for reproducing known
  // exchanges. The nonce is used as given; a PLAIN backend ignores it.
  ClientContext(UsernameCallback username,
                PasswordCallback password,
                const std::vector<std::string>& mechanisms,
                std::string client_nonce);

  [[nodiscard]] std::string_view getName() const;
  step_result start();
  step_result step(std::string_view input);

private:
  std::unique_ptr<MechanismBackend> backend;
};
} // namespace tarnwick::core::sasl

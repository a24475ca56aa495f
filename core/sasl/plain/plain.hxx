#pragma once

#include "core/sasl/mechanism_backend.hxx"

#include <string>

namespace tarnwick::core::sasl::mechanism::plain {
// PLAIN (RFC 4616): one message, NUL user NUL password, with an empty authorization identity.
// Neither text is prepared or checked.
class ClientBackend : public MechanismBackend
{
public:
  ClientBackend(UsernameCallback username, PasswordCallback password, ClientContext& context)
    : MechanismBackend(std::move(username), std::move(password), context)
  {
  }

  step_result start() override;

  // PLAIN has no second message: throws std::logic_error.
  step_result step(std::string_view input) override;

  [[nodiscard]] std::string_view getName() const override { return "PLAIN"; }

private:
  std::string buffer;
};
} // namespace tarnwick::core::sasl::mechanism::plain

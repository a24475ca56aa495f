#pragma once

#include <string>

namespace tarnwick::core {
// The cancel handle of an operation in flight.
class pending_operation
{
public:
  virtual ~pending_operation() = default;

  virtual void cancel() = 0;

  // The identifier that the operation's requests carry; empty unless the operation has one.
  [[nodiscard]] virtual const std::string& client_context_id() const
  {
    static const std::string empty{};
    return empty;
  }

protected:
  pending_operation() = default;
  pending_operation(const pending_operation&) = default;
  pending_operation& operator=(const pending_operation&) = default;
};
} // namespace tarnwick::core

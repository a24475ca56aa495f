#pragma once

#include "core/retry_action.hxx"
#include "core/retry_reason.hxx"

#include <string>

namespace tarnwick {
class retry_request;

// Turns (request, reason) into a delay or a refusal. Strategies are immutable and shared.
class retry_strategy
{
public:
  virtual ~retry_strategy() = default;
  [[nodiscard]] virtual retry_action retry_after(const retry_request& request, retry_reason reason) = 0;
  [[nodiscard]] virtual std::string to_string() const = 0;

protected:
  retry_strategy() = default;
  retry_strategy(const retry_strategy&) = default;
  retry_strategy& operator=(const retry_strategy&) = default;
};
} // namespace tarnwick

#pragma once

#include "core/backoff_calculator.hxx"
#include "core/retry_strategy.hxx"

#include <memory>
#include <string>

namespace tarnwick {
// Retries idempotent requests for every reason, and other requests for every reason that allows
// it, after the calculator's delay for the attempts made so far. Records nothing in the request.
class best_effort_retry_strategy : public retry_strategy
{
public:
  explicit best_effort_retry_strategy(backoff_calculator calculator);

  [[nodiscard]] retry_action retry_after(const retry_request& request, retry_reason reason) override;
  // "#<best_effort_retry_strategy:0x... backoff_calculator=#<TYPE:HASH>>"
  [[nodiscard]] std::string to_string() const override;

private:
  backoff_calculator backoff_calculator_;
};

// The calculator must not be empty.
[[nodiscard]] std::shared_ptr<retry_strategy>
make_best_effort_retry_strategy(backoff_calculator calculator);
} // namespace tarnwick

#include "core/best_effort_retry_strategy.hxx"

#include "core/retry_request.hxx"

#include <fmt/format.h>

#include <typeinfo>
#include <utility>

namespace tarnwick {
best_effort_retry_strategy::best_effort_retry_strategy(backoff_calculator calculator)
  : backoff_calculator_{ std::move(calculator) }
{
}

retry_action
best_effort_retry_strategy::retry_after(const retry_request& request, retry_reason reason)
{
  if (request.idempotent() || allows_non_idempotent_retry(reason)) {
    return retry_action{ backoff_calculator_(request.retry_attempts()) };
  }
  return retry_action::do_not_retry();
}

std::string
best_effort_retry_strategy::to_string() const
{
  const auto& type = typeid(backoff_calculator);
  return fmt::format("#<best_effort_retry_strategy:{} backoff_calculator=#<{}:{}>>",
                     static_cast<const void*>(this),
                     type.name(),
                     type.hash_code());
}

std::shared_ptr<retry_strategy>
make_best_effort_retry_strategy(backoff_calculator calculator)
{
  return std::make_shared<best_effort_retry_strategy>(std::move(calculator));
}
} // namespace tarnwick

#pragma once

#include <chrono>

namespace tarnwick {
// A strategy's answer: the delay before the next attempt; zero means "do not retry".
class retry_action
{
public:
  constexpr explicit retry_action(std::chrono::milliseconds duration) noexcept
    : duration_{ duration }
  {
  }

  [[nodiscard]] constexpr std::chrono::milliseconds duration() const noexcept { return duration_; }

  [[nodiscard]] constexpr bool need_to_retry() const noexcept { return duration_.count() != 0; }

  [[nodiscard]] static constexpr retry_action do_not_retry() noexcept
  {
    return retry_action{ std::chrono::milliseconds::zero() };
  }

private:
  std::chrono::milliseconds duration_;
};
} // namespace tarnwick

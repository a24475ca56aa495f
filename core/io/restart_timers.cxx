/*
 * Keeps each waiting timer in a set so that cancel_all can reach it; a finished wait takes its own
 * timer out before it restarts anything.
 */
#include "core/io/restart_timers.hxx"

#include <asio/error.hpp>

namespace tarnwick::core::io {
void
restart_timers::start(asio::io_context& ctx, std::chrono::milliseconds delay, utils::movable_function<void()>&& restart)
{
  auto timer = std::make_shared<asio::steady_timer>(ctx, delay);
  {
    const std::scoped_lock lock(mutex_);
    timers_.insert(timer);
  }
  timer->async_wait([this, timer, restart = std::move(restart)](std::error_code ec) mutable {
    {
      const std::scoped_lock lock(mutex_);
      timers_.erase(timer);
    }
    if (ec != asio::error::operation_aborted) {
      // The mutex is already released here, so a restart may call start again without deadlock.
      restart();
    }
  });
}

void
restart_timers::cancel_all()
{
  const std::scoped_lock lock(mutex_);
  for (const auto& timer : timers_) {
    timer->cancel();
  }
  timers_.clear();
}
} // namespace tarnwick::core::io

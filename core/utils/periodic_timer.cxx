/*
 * Runs a function repeatedly on an asio context by chaining single waits: a completed wait runs
 * the tick and then, while still armed, arms the next one. Start, stop and the completion handler
 * meet in one shared state, whose mutex guards the armed flag, the function and the asio timer.
 * Clearing the flag is what ends the chain.
 */
#include "core/utils/periodic_timer.hxx"

#include "core/utils/deadline.hxx"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <mutex>
#include <utility>

namespace tarnwick::core::utils {
struct periodic_timer::state
{
  state(asio::io_context& ctx, std::chrono::milliseconds every)
    : timer{ ctx }
    , interval{ every }
  {
  }

  // Guards the asio timer too: start and stop may come from other threads than the ticks.
  std::mutex mutex{};
  asio::steady_timer timer;
  std::chrono::milliseconds interval;
  bool armed{ false };
  std::function<void()> tick{};

  // The caller holds self->mutex. The handler runs later on the context and takes the mutex
  // itself.
  static void arm_locked(const std::shared_ptr<state>& self)
  {
    if (self->armed) {
      self->timer.cancel();
    }
    self->timer.expires_at(saturating_deadline(self->interval));
    self->armed = true;
    self->timer.async_wait([weak = std::weak_ptr<state>{ self }](std::error_code ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      auto self = weak.lock();
      if (!self) {
        return;
      }
      std::function<void()> tick;
      {
        const std::scoped_lock lock(self->mutex);
        if (!self->armed) {
          return;
        }
        // Copied so that a start() made during the tick can replace the stored function without
        // destroying the one that is running.
        tick = self->tick;
      }
      // Outside the lock: the tick may drop the timer's owner, whose destruction stops the timer.
      if (tick) {
        tick();
      }
      const std::scoped_lock lock(self->mutex);
      // A stop() during the tick has cleared the flag, so nothing is armed again. The next wait
      // begins only after the tick returns.
      if (self->armed) {
        self->armed = false;
        arm_locked(self);
      }
    });
  }
};

periodic_timer::periodic_timer(asio::io_context& ctx, std::chrono::milliseconds interval)
  : state_{ std::make_shared<state>(ctx, interval) }
{
}

periodic_timer::~periodic_timer()
{
  stop();
}

void
periodic_timer::start(std::function<void()> tick)
{
  const std::scoped_lock lock(state_->mutex);
  state_->tick = std::move(tick);
  state::arm_locked(state_);
}

void
periodic_timer::stop()
{
  const std::scoped_lock lock(state_->mutex);
  if (state_->armed) {
    state_->timer.cancel();
    state_->armed = false;
  }
}
} // namespace tarnwick::core::utils

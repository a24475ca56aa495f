#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace asio {
class io_context;
} // namespace asio

namespace tarnwick::core::utils {
// Calls a function once per interval on an I/O context, from start until stop or destruction.
// The pending wait holds only a weak reference to the timer, so a wait that completes after the
// timer (and whoever owns it) is gone touches nothing, and a tick that completed just before
// stop does not arm the timer again.
class periodic_timer
{
public:
  periodic_timer(asio::io_context& ctx, std::chrono::milliseconds interval);
  ~periodic_timer();

  periodic_timer(const periodic_timer&) = delete;
  periodic_timer& operator=(const periodic_timer&) = delete;
  periodic_timer(periodic_timer&&) = delete;
  periodic_timer& operator=(periodic_timer&&) = delete;

  // Arms the timer (again, when it is armed); `tick` runs on the I/O context at every expiry. The
  // function is kept by the timer: it should hold its owner weakly.
  void start(std::function<void()> tick);

  // Cancels the pending wait; no tick runs after it returns, except one already running.
  void stop();

private:
  struct state;
  std::shared_ptr<state> state_;
};
} // namespace tarnwick::core::utils

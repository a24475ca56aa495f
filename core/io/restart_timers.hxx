#pragma once

// The pending delayed restarts of a session set: each runs once after its delay unless all are
// cancelled first (at close).

#include "core/utils/movable_function.hxx"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>

namespace tarnwick::core::io {
class restart_timers
{
public:
  // `restart` must keep the owner of this set alive: the set is touched again when the wait ends.
  void start(asio::io_context& ctx, std::chrono::milliseconds delay, utils::movable_function<void()>&& restart);
  void cancel_all();

private:
  std::mutex mutex_{};
  std::set<std::shared_ptr<asio::steady_timer>> timers_{};
};
} // namespace tarnwick::core::io

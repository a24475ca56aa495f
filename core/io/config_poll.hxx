#pragma once

// The periodic fetch of the cluster map over a set of key-value sessions, as the configuration
// tracker and the buckets run it: the poll's timer, the choice of the session to ask, and the
// request itself.

#include "core/io/mcbp_session.hxx"
#include "core/utils/movable_function.hxx"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace tarnwick::core::io {
// Guards the timer's own calls with a mutex of its own: a close may cancel it on another thread
// than the polling chain's.
class config_poll_timer
{
public:
  // The first poll is due at once.
  explicit config_poll_timer(asio::io_context& ctx);

  // True unless a poll is already scheduled for a later point.
  [[nodiscard]] bool due();
  // Runs `tick` after the interval, unless the wait is cancelled; nothing is scheduled once
  // `closed` holds, so that a close which has cancelled the timer cannot be outrun.
  void schedule(std::chrono::milliseconds interval,
                const std::atomic_bool& closed,
                utils::movable_function<void(std::error_code)>&& tick);
  void cancel();

private:
  std::mutex mutex_{};
  asio::steady_timer timer_;
};

// The session that the next poll asks: one full turn over the `count` slots from the cursor on,
// where `candidate` gives the session of a slot when it may be asked; the last one in the turn
// wins. The turn starts one further each time, so successive polls rotate over the sessions.
// Without a session to ask it logs why (the poll retries after `interval`) and gives nothing.
[[nodiscard]] std::optional<mcbp_session>
choose_poll_session(const std::string& log_prefix,
                    std::chrono::milliseconds interval,
                    std::size_t count,
                    std::atomic<std::uint64_t>& cursor,
                    const std::function<std::optional<mcbp_session>(std::size_t)>& candidate);

// Asks for the session's current map without a reply handler: the reply reaches the session's
// configuration listeners like any other new map.
void
request_cluster_config(mcbp_session& session);
} // namespace tarnwick::core::io

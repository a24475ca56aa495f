#pragma once

// What an HTTP command does when the connection it was given closed before any byte of its
// request went out: decided from what the command knows at that moment, without touching a
// socket. Such a request has reached no server, so it may go on another connection.

#include <cstdint>
#include <system_error>

namespace tarnwick::core::io {
// how often one request may move before its connection's close is its answer
inline constexpr std::uint32_t max_request_moves{ 3 };

struct move_facts
{
  // what the session answered the request with
  std::error_code outcome{};
  // some of the request had been handed to the socket when the connection closed
  bool request_written{ true };
  // how often the request has moved already
  std::uint32_t moves{ 0 };
  // the command's overall deadline lies in the past
  bool deadline_passed{ false };
  // the dispatcher can check a session out anew for the command
  bool can_redispatch{ false };
};

enum class move_step
{
  // the outcome is the answer, as it came
  deliver,
  // a new check-out carries the request
  move,
};

[[nodiscard]] move_step
decide_move(const move_facts& facts) noexcept;
} // namespace tarnwick::core::io

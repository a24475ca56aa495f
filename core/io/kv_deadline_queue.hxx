#pragma once

// The deadlines of the key-value commands of one I/O context, swept by one timer: arming and
// clearing a command's deadline is a few pointer moves under a lock, instead of a timer wait of
// its own that is queued, cancelled and completed as an aborted operation for every command that
// finishes in time. The one wait is for the earliest deadline; a deadline cleared before it
// leaves the wait alone (the sweep then finds nothing due and waits again), and the wait is
// cancelled only when no deadline is left, so that an idle context has no work outstanding.
//
// Threads: `kv_deadline::arm` and `kv_deadline::cancel` may be called from any thread; the queue
// serialises them and the sweep under its mutex. The sweep runs on a thread of the I/O context
// and calls the expiries outside the lock, one after another. An expiry may run after its owner
// cancelled the deadline on another thread (the two raced); the owner then has to find itself
// completed. Commands run every step on their I/O thread, so for them the race never arises.

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick::core::io {
class kv_deadline_queue;
struct kv_deadline_lane;

// The deadline of one command, kept inside it. While armed, the queue holds `owner` (the command,
// so that it lives until its deadline has passed or been cancelled) and runs `expire(owner)` once
// the deadline has passed, unless it is cancelled first.
class kv_deadline
{
public:
  using expiry_function = void (*)(void* owner);

  explicit kv_deadline(asio::io_context& ctx);
  kv_deadline(const kv_deadline&) = delete;
  kv_deadline& operator=(const kv_deadline&) = delete;
  kv_deadline(kv_deadline&&) = delete;
  kv_deadline& operator=(kv_deadline&&) = delete;
  ~kv_deadline();

  // The time it expires at (the epoch of the steady clock until armed).
  [[nodiscard]] std::chrono::steady_clock::time_point expiry() const noexcept { return expiry_; }

  // Arms the deadline for `at`. `timeout` is the span it was computed from: deadlines of one span
  // are queued together and come in the order they expire. Arming an armed deadline moves it.
  void arm(std::chrono::steady_clock::time_point at,
           std::chrono::milliseconds timeout,
           std::shared_ptr<void> owner,
           expiry_function expire);

  // Takes the deadline out of the queue; nothing expires for it afterwards. Gives back the owner
  // the queue held (empty when it was not armed, or already expired), for the caller to release
  // once it is done with the command.
  [[nodiscard]] std::shared_ptr<void> cancel();

private:
  friend class kv_deadline_queue;

  kv_deadline_queue& queue_;
  std::chrono::steady_clock::time_point expiry_{};
  // the queue's links; lane_ is null while not queued
  kv_deadline* prev_{ nullptr };
  kv_deadline* next_{ nullptr };
  kv_deadline_lane* lane_{ nullptr };
  std::shared_ptr<void> owner_{};
  expiry_function expire_{ nullptr };
};

// Deadlines of one timeout, in the order they expire: most commands share a handful of timeouts,
// so that a new deadline goes to the back of its lane, and the earliest of all is the earliest of
// the lanes' fronts.
struct kv_deadline_lane
{
  std::chrono::milliseconds timeout{};
  kv_deadline* front{ nullptr };
  kv_deadline* back{ nullptr };
};

// The queue of one I/O context, made on first use as a service of the context and dropped with
// it: the deadlines still armed then never expire (as the waits of a destroyed context never
// complete), their owners are released.
class kv_deadline_queue : public asio::execution_context::service
{
public:
  using key_type = kv_deadline_queue;
  static asio::execution_context::id id; // NOLINT(readability-identifier-naming)

  explicit kv_deadline_queue(asio::io_context& ctx);
  kv_deadline_queue(const kv_deadline_queue&) = delete;
  kv_deadline_queue& operator=(const kv_deadline_queue&) = delete;
  kv_deadline_queue(kv_deadline_queue&&) = delete;
  kv_deadline_queue& operator=(kv_deadline_queue&&) = delete;
  ~kv_deadline_queue() override;

  // The queue of `ctx`, made on first use. The last one found is remembered by the thread that
  // asked, until any queue is shut down.
  [[nodiscard]] static kv_deadline_queue& of(asio::io_context& ctx);

  // Deadlines queued now.
  [[nodiscard]] std::size_t size() const;

private:
  friend class kv_deadline;

  using lane = kv_deadline_lane;
  // Past this many timeouts, a new one shares the lane of the nearest (it still keeps its order).
  static constexpr std::size_t max_lanes = 16;

  void shutdown() override;

  void insert(kv_deadline& deadline, std::chrono::milliseconds timeout);
  void unlink(kv_deadline& deadline) noexcept;
  lane& lane_for(std::chrono::milliseconds timeout);
  // Waits for `at` unless the timer already waits for something as early. Call with mutex_ held.
  void arm_timer(std::chrono::steady_clock::time_point at);
  // Cancels the wait once no deadline is left. Call with mutex_ held.
  void disarm_when_empty();
  void sweep();

  mutable std::mutex mutex_{};
  // lanes are never erased while the queue lives, so that a deadline may point at its own
  std::vector<std::unique_ptr<lane>> lanes_{};
  std::size_t size_{ 0 };
  asio::steady_timer timer_;
  // what the timer waits for; the time_point maximum when it does not wait
  std::chrono::steady_clock::time_point armed_{ std::chrono::steady_clock::time_point::max() };
  bool shut_down_{ false };
};
} // namespace tarnwick::core::io

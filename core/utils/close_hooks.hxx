#pragma once

// What a cluster's close ends besides its own sessions: the operations and streams built on top of
// it (a query waiting for its answer, the rows of a result nobody reads), each of which hangs a
// hook here for as long as it lives.
//
// Threads: add, try_add, a subscription's release and run may be called from any thread; hooks run
// on the thread that calls run (the I/O thread, in the cluster's close task), outside the lock, or
// posted to the I/O context when add is given them after it (try_add drops them instead).

#include "core/utils/movable_function.hxx"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace asio {
class io_context;
} // namespace asio

namespace tarnwick::core::utils {
class close_hooks : public std::enable_shared_from_this<close_hooks>
{
public:
  using hook = movable_function<void()>;

  // Withdraws its hook when it goes; a hook that has run (or was posted) has nothing to withdraw.
  class subscription
  {
  public:
    subscription() = default;
    subscription(std::weak_ptr<close_hooks> owner, std::uint64_t id);
    subscription(subscription&& other) noexcept;
    subscription& operator=(subscription&& other) noexcept;
    subscription(const subscription&) = delete;
    subscription& operator=(const subscription&) = delete;
    ~subscription();

    void release();

  private:
    std::weak_ptr<close_hooks> owner_{};
    std::uint64_t id_{ 0 };
  };

  explicit close_hooks(asio::io_context& ctx);

  // Keeps the hook until run; once run has been called, posts it to the I/O context instead, so
  // that something built during the close is ended all the same.
  [[nodiscard]] subscription add(hook&& callback);
  // Keeps the hook until run, like add; once run has been called, nothing: the hook is dropped,
  // not posted. For what is still being set up on the caller's thread, which can then give up at
  // once, before it arms or posts anything on a context that may have run out of work for good.
  [[nodiscard]] std::optional<subscription> try_add(hook&& callback);
  // Once: takes every hook out and calls each, in the order they were added.
  void run();

  [[nodiscard]] std::size_t size() const;

private:
  // Takes the hook (and answers its subscription) unless run has been called; leaves it otherwise.
  std::optional<subscription> keep(hook& callback);
  void remove(std::uint64_t id);

  asio::io_context& ctx_;
  mutable std::mutex mutex_{};
  bool ran_{ false };
  std::uint64_t next_id_{ 0 };
  std::map<std::uint64_t, hook> hooks_{};
};
} // namespace tarnwick::core::utils

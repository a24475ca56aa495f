#pragma once

#include "core/retry_reason.hxx"
#include "core/retry_request.hxx"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tarnwick {
class retry_strategy;
} // namespace tarnwick

namespace tarnwick::core::io {
// The retry record of one request: its attempts and reasons, guarded by the context's own mutex
// (a copy reads its source under the source's lock and owns its own record from then on).
// `idempotent_request` selects the kind of request it belongs to.
//
// Most requests are never retried, and every finished one has its record read: the count of
// attempts is read without the lock, and so is a record that holds no reason yet (the flag is set,
// under the lock, once the first reason went in, so a reader that sees it clear has nothing to copy).
template<bool idempotent_request>
class retry_context : public retry_request
{
public:
  retry_context(std::string identifier, std::shared_ptr<retry_strategy> strategy)
    : identifier_{ std::move(identifier) }
    , strategy_{ std::move(strategy) }
  {
  }

  retry_context(const retry_context& other)
    : retry_request{}
    , identifier_{ other.identifier_ }
    , strategy_{ other.strategy_ }
  {
    std::scoped_lock lock(other.mutex_);
    attempts_ = other.attempts_.load(std::memory_order_relaxed);
    reasons_ = other.reasons_;
    recorded_.store(other.recorded_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }

  // A request moves along its path before any other thread can reach its context, so the source
  // is read without its lock. The source keeps its identifier and strategy and stays usable.
  retry_context(retry_context&& other) noexcept
    : retry_request{}
    , identifier_{ other.identifier_ }
    , strategy_{ other.strategy_ }
    , attempts_{ other.attempts_.load(std::memory_order_relaxed) }
    , reasons_{ std::move(other.reasons_) }
    , recorded_{ other.recorded_.load(std::memory_order_relaxed) }
  {
  }

  retry_context& operator=(const retry_context&) = delete;
  retry_context& operator=(retry_context&&) = delete;
  ~retry_context() override = default;

  [[nodiscard]] std::size_t retry_attempts() const override { return attempts_.load(std::memory_order_acquire); }

  [[nodiscard]] std::string identifier() const override { return identifier_; }

  [[nodiscard]] bool idempotent() const override { return idempotent_request; }

  [[nodiscard]] std::set<retry_reason> retry_reasons() const override
  {
    if (!recorded_.load(std::memory_order_acquire)) {
      return {};
    }
    std::scoped_lock lock(mutex_);
    return reasons_;
  }

  void record_retry_attempt(retry_reason reason) override
  {
    std::scoped_lock lock(mutex_);
    reasons_.insert(reason);
    attempts_.fetch_add(1, std::memory_order_release);
    recorded_.store(true, std::memory_order_release);
  }

  // Remembers a reason without counting an attempt.
  void record_retry_reason(retry_reason reason)
  {
    std::scoped_lock lock(mutex_);
    reasons_.insert(reason);
    recorded_.store(true, std::memory_order_release);
  }

  // The request's own strategy; empty means "use the default one".
  [[nodiscard]] const std::shared_ptr<retry_strategy>& strategy() const noexcept { return strategy_; }

private:
  std::string identifier_;
  std::shared_ptr<retry_strategy> strategy_;
  mutable std::mutex mutex_{};
  std::atomic<std::size_t> attempts_{ 0 };
  std::set<retry_reason> reasons_{};
  // set once reasons_ holds one
  std::atomic<bool> recorded_{ false };
};
} // namespace tarnwick::core::io

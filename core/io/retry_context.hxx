#pragma once

#include "core/retry_reason.hxx"
#include "core/retry_request.hxx"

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
    attempts_ = other.attempts_;
    reasons_ = other.reasons_;
  }

  // A request moves along its path before any other thread can reach its context, so the source
  // is read without its lock. The source keeps its identifier and strategy and stays usable.
  retry_context(retry_context&& other) noexcept
    : retry_request{}
    , identifier_{ other.identifier_ }
    , strategy_{ other.strategy_ }
    , attempts_{ other.attempts_ }
    , reasons_{ std::move(other.reasons_) }
  {
  }

  retry_context& operator=(const retry_context&) = delete;
  retry_context& operator=(retry_context&&) = delete;
  ~retry_context() override = default;

  [[nodiscard]] std::size_t retry_attempts() const override
  {
    std::scoped_lock lock(mutex_);
    return attempts_;
  }

  [[nodiscard]] std::string identifier() const override { return identifier_; }

  [[nodiscard]] bool idempotent() const override { return idempotent_request; }

  [[nodiscard]] std::set<retry_reason> retry_reasons() const override
  {
    std::scoped_lock lock(mutex_);
    return reasons_;
  }

  void record_retry_attempt(retry_reason reason) override
  {
    std::scoped_lock lock(mutex_);
    ++attempts_;
    reasons_.insert(reason);
  }

  // Remembers a reason without counting an attempt.
  void record_retry_reason(retry_reason reason)
  {
    std::scoped_lock lock(mutex_);
    reasons_.insert(reason);
  }

  // The request's own strategy; empty means "use the default one".
  [[nodiscard]] const std::shared_ptr<retry_strategy>& strategy() const noexcept { return strategy_; }

private:
  std::string identifier_;
  std::shared_ptr<retry_strategy> strategy_;
  mutable std::mutex mutex_{};
  std::size_t attempts_{ 0 };
  std::set<retry_reason> reasons_{};
};
} // namespace tarnwick::core::io

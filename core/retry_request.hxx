/*
 * The view of a request that retry decisions are made on. A strategy receives it as const, so it
 * can read the attempts and reasons but cannot call record_retry_attempt itself.
 */
#pragma once

#include "core/retry_reason.hxx"

#include <cstddef>
#include <set>
#include <string>

namespace tarnwick {
// Anything that can be retried: counts its attempts and remembers why.
class retry_request
{
public:
  [[nodiscard]] virtual std::size_t retry_attempts() const = 0;
  [[nodiscard]] virtual std::string identifier() const = 0;
  [[nodiscard]] virtual bool idempotent() const = 0;
  // Being a set, it holds a repeated reason once and may be smaller than retry_attempts().
  [[nodiscard]] virtual std::set<retry_reason> retry_reasons() const = 0;
  virtual ~retry_request() = default;
  virtual void record_retry_attempt(retry_reason reason) = 0;

protected:
  // Protected, so that copying through the base cannot slice a concrete request.
  retry_request() = default;
  retry_request(const retry_request&) = default;
  retry_request(retry_request&&) = default;
  retry_request& operator=(const retry_request&) = default;
  retry_request& operator=(retry_request&&) = default;
};
} // namespace tarnwick

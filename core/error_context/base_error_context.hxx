#pragma once

#include "core/error_context/deferred_operation_id.hxx"
#include "core/retry_reason.hxx"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace tarnwick::core {
namespace impl {
struct key_value_error_context_writer;
} // namespace impl

// How an operation ended and what is known of its last attempt. A value: it owns everything.
class base_error_context
{
public:
  // User-provided, so that a record value-initialised around a context (`response{}`) does not
  // zero the whole context before constructing its members.
  base_error_context() noexcept {} // NOLINT(modernize-use-equals-default)
  base_error_context(deferred_operation_id operation_id,
                     std::error_code ec,
                     std::optional<std::string> last_dispatched_to,
                     std::optional<std::string> last_dispatched_from,
                     std::size_t retry_attempts,
                     std::set<retry_reason> retry_reasons);
  // Declared because the virtual destructor would otherwise turn moves into copies.
  base_error_context(const base_error_context&) = default;
  base_error_context(base_error_context&&) = default;
  base_error_context& operator=(const base_error_context&) = default;
  base_error_context& operator=(base_error_context&&) = default;
  virtual ~base_error_context();

  [[nodiscard]] virtual const std::string& operation_id() const;
  [[nodiscard]] virtual std::error_code ec() const;
  // For a request type whose outcome is not an error of the operation (a missing document when
  // asking whether it exists), or a step after it that fails what it achieved (a durability poll):
  // the rest of the context stays.
  void override_ec(std::error_code ec) noexcept { ec_ = ec; }
  [[nodiscard]] virtual const std::optional<std::string>& last_dispatched_to() const;
  [[nodiscard]] virtual const std::optional<std::string>& last_dispatched_from() const;
  [[nodiscard]] virtual std::size_t retry_attempts() const;
  [[nodiscard]] virtual const std::set<retry_reason>& retry_reasons() const;
  [[nodiscard]] virtual bool retried_because_of(retry_reason reason) const;

protected:
  // The id as it is kept (perhaps not written out yet), for a copy of the context's facts.
  [[nodiscard]] const deferred_operation_id& kept_operation_id() const noexcept { return operation_id_; }

private:
  // the key-value builders fill a context in place, field by field, rather than through a copy
  friend struct impl::key_value_error_context_writer;

  deferred_operation_id operation_id_{};
  std::error_code ec_{};
  std::optional<std::string> last_dispatched_to_{};
  std::optional<std::string> last_dispatched_from_{};
  std::size_t retry_attempts_{ 0 };
  std::set<retry_reason> retry_reasons_{};
};
} // namespace tarnwick::core

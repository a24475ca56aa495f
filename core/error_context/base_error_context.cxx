/*
 * Builds the common part of an error context from ready-made values and hands it back through read
 * accessors. The constructor moves the strings, the retry reasons and the id into the object, so
 * later reads return references into the context itself. Such a reference holds only while the
 * context lives and is not assigned to or moved from.
 */
#include "core/error_context/base_error_context.hxx"

#include <utility>

namespace tarnwick::core {
base_error_context::base_error_context(deferred_operation_id operation_id,
                                       std::error_code ec,
                                       std::optional<std::string> last_dispatched_to,
                                       std::optional<std::string> last_dispatched_from,
                                       std::size_t retry_attempts,
                                       std::set<retry_reason> retry_reasons)
  : operation_id_{ std::move(operation_id) }
  , ec_{ ec }
  , last_dispatched_to_{ std::move(last_dispatched_to) }
  , last_dispatched_from_{ std::move(last_dispatched_from) }
  , retry_attempts_{ retry_attempts }
  , retry_reasons_{ std::move(retry_reasons) }
{
}

base_error_context::~base_error_context() = default;

const std::string&
base_error_context::operation_id() const
{
  // The first read of a deferred id writes its text out here, so this const accessor can allocate;
  // later reads return the stored string.
  return operation_id_.text();
}

std::error_code
base_error_context::ec() const
{
  return ec_;
}

const std::optional<std::string>&
base_error_context::last_dispatched_to() const
{
  return last_dispatched_to_;
}

const std::optional<std::string>&
base_error_context::last_dispatched_from() const
{
  return last_dispatched_from_;
}

std::size_t
base_error_context::retry_attempts() const
{
  return retry_attempts_;
}

const std::set<retry_reason>&
base_error_context::retry_reasons() const
{
  return retry_reasons_;
}

bool
base_error_context::retried_because_of(retry_reason reason) const
{
  // A set holds each reason at most once, so the count is 0 or 1.
  return retry_reasons_.count(reason) > 0;
}
} // namespace tarnwick::core

/*
 * Checks and formats the scope a statement runs in. The getters and value() all go through
 * is_set(), so a bucket without a scope reads as nothing set rather than as half a context.
 */
#include "core/query_context.hxx"

#include "core/management/query_index_statement.hxx"

namespace tarnwick::core {
bool
query_context::is_set() const
{
  return bucket_name_.has_value() && !bucket_name_->empty() && scope_name_.has_value() && !scope_name_->empty();
}

std::string
query_context::value() const
{
  if (!is_set()) {
    return {};
  }
  // The namespace goes in unquoted, unlike the two names; namespace_is_identifier() tells whether
  // it can.
  return namespace_ + ":" + management::query::quoted_name(*bucket_name_) + "." +
         management::query::quoted_name(*scope_name_);
}

std::string
query_context::bucket_name() const
{
  return is_set() ? *bucket_name_ : std::string{};
}

std::string
query_context::scope_name() const
{
  return is_set() ? *scope_name_ : std::string{};
}

bool
query_context::namespace_is_identifier() const
{
  // Plain ranges keep the locale out of it: "my-ns" fails at the hyphen, and an empty namespace
  // passes.
  for (const char c : namespace_) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_') {
      return false;
    }
  }
  return true;
}
} // namespace tarnwick::core

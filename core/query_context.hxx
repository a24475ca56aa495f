#pragma once

#include <optional>
#include <string>

namespace tarnwick::core {
// The namespace, bucket and scope against which the query service resolves the names of a
// statement. It counts as set only with a non-empty bucket and a non-empty scope.
struct query_context
{
  std::string namespace_{ "default" };
  std::optional<std::string> bucket_name_{};
  std::optional<std::string> scope_name_{};

  [[nodiscard]] bool is_set() const;
  // "namespace:`bucket`.`scope`" with the backticks inside the names doubled; empty when not set.
  [[nodiscard]] std::string value() const;
  // Empty when not set.
  [[nodiscard]] std::string bucket_name() const;
  [[nodiscard]] std::string scope_name() const;
  // Whether the namespace is made of letters, digits and underscores only, so that it can stand
  // unquoted in a statement and in "query_context".
  [[nodiscard]] bool namespace_is_identifier() const;
};
} // namespace tarnwick::core

#pragma once

#include "core/impl/bootstrap_error.hxx"

#include <system_error>
#include <variant>

namespace tarnwick::core {
// The outcome handed to work that waited for the end of bootstrap: no error (index 0), an error
// code (index 1) or the bootstrap error of the cluster (index 2).
using bootstrap_result = std::variant<std::monostate, std::error_code, impl::bootstrap_error>;

// The error code a result stands for: success for index 0, the code of index 1, or the code of
// the bootstrap error of index 2.
[[nodiscard]] inline std::error_code
error_code_of(const bootstrap_result& result)
{
  if (const auto* ec = std::get_if<std::error_code>(&result); ec != nullptr) {
    return *ec;
  }
  if (const auto* error = std::get_if<impl::bootstrap_error>(&result); error != nullptr) {
    return error->ec;
  }
  return {};
}
} // namespace tarnwick::core

#pragma once

#include <cstdint>
#include <optional>
#include <system_error>

namespace tarnwick::core::management {
// The error code of one analytics server code, for a caller that holds a single code: nothing for
// 0, the known conditions by their codes, compilation_failure for the rest of 24000-24999 and
// internal_server_failure for any other code. The statement requests rank their own rules instead.
[[nodiscard]] std::optional<std::error_code>
analytics_error_from_code(std::uint64_t code);
} // namespace tarnwick::core::management

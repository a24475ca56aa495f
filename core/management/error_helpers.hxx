#pragma once

// Maps the failures that service replies report as HTTP statuses, numeric server codes and
// message texts onto the core's error codes, so that every management and query request reports
// the same condition with the same code. None of them throws.

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarnwick::core::management {
// Whether `part` occurs in `text`, byte for byte.
[[nodiscard]] bool
text_contains(std::string_view text, std::string_view part) noexcept;

// The query service's index patterns: whether one line of `message` holds `first` and, after it
// on the same line, `second`, as the pattern "first.*second" finds them, where an upper-case
// letter of either text matches both cases (the patterns' "[iI]ndex" and "[nN]ot [fF]ound",
// written "Index " and "Not Found"): a linear scan, never a regular expression.
[[nodiscard]] bool
line_holds_in_order(std::string_view message, std::string_view first, std::string_view second) noexcept;

// Whether one line of `message` holds `first`, then at least one character, then `second`, every
// letter in its own case: what the pattern "first.+second" finds, such as "Scope with name .+ is
// not found" with `first` "Scope with name " and `second` " is not found". A linear scan.
[[nodiscard]] bool
line_holds_apart(std::string_view message, std::string_view first, std::string_view second) noexcept;

// The code of an unexpected HTTP status of a management request; never empty.
[[nodiscard]] std::error_code
error_code_for_http_status(std::uint32_t status, std::string_view body);

// The rate, quota and permission errors of the query service; empty for anything else.
[[nodiscard]] std::optional<std::error_code>
query_index_limit_error(std::uint64_t code, std::string_view message);

// A query service error by its code, its message and the code of its "reason" object (0 when
// absent); empty when none of the known conditions applies.
[[nodiscard]] std::optional<std::error_code>
error_code_for_query_error(std::uint64_t code, std::string_view message, std::uint64_t reason_code);
} // namespace tarnwick::core::management

#pragma once

// The reply shape the statement services share, read once for every request type that reads it:
// a "status" text, lists of problems {"code", "msg"} (query errors add a "reason" object), rows
// under "results" and metrics; and the lookup of a problem's code in a ranked table of codes.

#include "core/management/json_record.hxx"
#include "core/utils/json.hxx"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core::operations {
// A reply that is JSON but not of the shape its reader expects.
using reply_shape_error = core::management::reply_shape_error;

struct service_problem
{
  std::uint64_t code{ 0 };
  std::string message{};
  // the "code" and "retry" of an error's "reason" object, when asked for and present
  std::optional<std::uint64_t> reason{};
  std::optional<bool> retry{};
};

// One row of a ranked code table: codes from `first` to `last` (inclusive) give `ec`. The first
// row that holds the code wins, so exact codes go before the ranges that contain them.
struct ranked_code
{
  std::uint64_t first{ 0 };
  std::uint64_t last{ 0 };
  std::error_code ec{};
};

// The problems of `member` (an array of objects with an unsigned "code" and a string "msg"), in
// order; none when `member` is null. With `with_reason`, an object "reason" gives `reason` (any
// number) and `retry` (a boolean). Throws reply_shape_error for anything else.
[[nodiscard]] std::vector<service_problem>
read_service_problems(const utils::json::value* member, bool with_reason);

// The reply's "status" text; empty when absent. Throws reply_shape_error when it is not a string.
[[nodiscard]] std::optional<std::string>
read_service_status(const utils::json::value& reply);

// The code of the first row that holds `code`; empty when none does.
template<std::size_t N>
[[nodiscard]] std::optional<std::error_code>
rank_service_code(const ranked_code (&table)[N], std::uint64_t code)
{
  for (const auto& row : table) {
    if (code >= row.first && code <= row.last) {
      return row.ec;
    }
  }
  return std::nullopt;
}

// An optional member that must be a string when present. Throws reply_shape_error.
[[nodiscard]] std::optional<std::string>
read_optional_text(const utils::json::value& reply, const char* name);

// A metrics count: any JSON number, converted to unsigned 64 bits; 0 when absent. Throws
// reply_shape_error for another type.
[[nodiscard]] std::uint64_t
read_optional_count(const utils::json::value& metrics, const char* name);

// A metrics count that must be a non-negative integer. Throws reply_shape_error.
[[nodiscard]] std::uint64_t
read_required_count(const utils::json::value& metrics, const char* name);
// The metrics both statement services report: the four required members, the two counts of
// problems that may be absent. Throws reply_shape_error.
struct statement_metrics
{
  std::chrono::nanoseconds elapsed_time{ 0 };
  std::chrono::nanoseconds execution_time{ 0 };
  std::uint64_t result_count{ 0 };
  std::uint64_t result_size{ 0 };
  std::uint64_t error_count{ 0 };
  std::uint64_t warning_count{ 0 };
};

[[nodiscard]] statement_metrics
read_statement_metrics(const utils::json::value& metrics);

// The reply's "clientContextID" (empty when absent); a warning in the log, under `function`, when
// it is not the one that was sent. Throws reply_shape_error when it is not a string.
[[nodiscard]] std::string
read_client_context_id(const utils::json::value& reply, const std::string& expected, const char* function);

// A duration text ("12.5ms") that must be present. Throws reply_shape_error.
[[nodiscard]] std::chrono::nanoseconds
read_required_duration(const utils::json::value& metrics, const char* name);

// The compact JSON text of each element of "results", in order; none when absent. Throws
// reply_shape_error when it is not an array.
[[nodiscard]] std::vector<std::string>
read_rows(const utils::json::value& reply);
} // namespace tarnwick::core::operations

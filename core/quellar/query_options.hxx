#pragma once

#include "core/quellar/error.hxx"
#include "core/utils/json_string.hxx"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::quellar {
enum class query_scan_consistency : std::uint8_t
{
  not_bounded = 0,
  request_plus = 1,
};

// One query as the caller gave it; the body and the request are built from it once per operation.
struct query_options
{
  std::string statement{};
  // The query context; used only when both are present.
  std::optional<std::string> database_name{};
  std::optional<std::string> scope_name{};
  std::optional<bool> priority{};
  std::vector<json_string> positional_parameters{};
  // Names with or without the leading "$"; ordered by byte order of the names.
  std::map<std::string, json_string> named_parameters{};
  std::optional<bool> read_only{};
  std::optional<query_scan_consistency> scan_consistency{};
  // Further body members under their own names; they replace any member of the same name.
  std::map<std::string, json_string> raw{};
  // Absent: the query component's default.
  std::optional<std::chrono::milliseconds> timeout{};
};

// client_errc::invalid_argument when the database or scope name holds a backtick: the names are
// quoted with backticks in "query_context", and one of their own would end the quoting and let the
// name rewrite the context. The no-error value otherwise.
[[nodiscard]] error
validate_query_context_names(const query_options& options);
} // namespace tarnwick::core::quellar

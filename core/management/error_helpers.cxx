#include "core/management/error_helpers.hxx"

#include "core/error_codes.hxx"

#include <cctype>
#include <cstddef>

namespace tarnwick::core::management {
namespace {
constexpr std::string_view index_limit_reached =
  "Limit for number of indexes that can be created per scope has been reached";

bool
contains(std::string_view text, std::string_view part)
{
  return text.find(part) != std::string_view::npos;
}

// How the letters of a pattern compare with those of a message.
enum class letter_case
{
  // every byte matches itself only
  as_written,
  // an upper-case letter matches itself and its lower-case letter, as "[iI]" does in a pattern
  upper_matches_both,
};

bool
matches_at(std::string_view text, std::size_t at, std::string_view pattern, letter_case letters)
{
  if (text.size() - at < pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto p = static_cast<unsigned char>(pattern[i]);
    const auto t = static_cast<unsigned char>(text[at + i]);
    if (t == p) {
      continue;
    }
    if (letters == letter_case::as_written || std::isupper(p) == 0 || t != std::tolower(p)) {
      return false;
    }
  }
  return true;
}

std::size_t
find_pattern(std::string_view text, std::size_t from, std::string_view pattern, letter_case letters)
{
  for (std::size_t at = from; at <= text.size() && text.size() - at >= pattern.size(); ++at) {
    if (matches_at(text, at, pattern, letters)) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Whether one line of the message holds `first`, then at least `gap` bytes, then `second`: what
// the pattern "first.*second" (gap 0) or "first.+second" (gap 1) finds when searched in the
// message, "." never crossing a line break. The earliest `first` of a line leaves the most room
// for the rest, so one pass per line decides. A linear scan instead of a regular expression,
// whose matcher recurses per character and can overflow the stack on a long server message.
bool
line_has_in_order(std::string_view message,
                  std::string_view first,
                  std::string_view second,
                  std::size_t gap,
                  letter_case letters)
{
  std::size_t start = 0;
  while (start <= message.size()) {
    auto end = message.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      end = message.size();
    }
    const auto line = message.substr(start, end - start);
    if (auto at = find_pattern(line, 0, first, letters); at != std::string_view::npos) {
      if (find_pattern(line, at + first.size() + gap, second, letters) != std::string_view::npos) {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

// The query service's index patterns, ".*[iI]ndex .*already exist.*" and the like: written here
// with the upper-case letter where the pattern takes both cases.
bool
index_pattern_found(std::string_view message, std::string_view first, std::string_view second)
{
  return line_has_in_order(message, first, second, 0, letter_case::upper_matches_both);
}

std::optional<std::error_code>
index_error_5000(std::string_view message)
{
  if (index_pattern_found(message, "Index ", "already exist")) {
    return errc::make_error_code(errc::common::index_exists);
  }
  if (contains(message, "Index does not exist") || index_pattern_found(message, "Index ", "Not Found")) {
    return errc::make_error_code(errc::common::index_not_found);
  }
  if (contains(message, "Bucket Not Found")) {
    return errc::make_error_code(errc::common::bucket_not_found);
  }
  if (contains(message, index_limit_reached)) {
    return errc::make_error_code(errc::common::quota_limited);
  }
  return std::nullopt;
}

std::error_code
dml_error_12009(std::string_view message, std::uint64_t reason_code)
{
  if (contains(message, "CAS mismatch") || reason_code == 12033) {
    return errc::make_error_code(errc::common::cas_mismatch);
  }
  switch (reason_code) {
    case 17012:
      return errc::make_error_code(errc::key_value::document_exists);
    case 17014:
      return errc::make_error_code(errc::key_value::document_not_found);
    default:
      return errc::make_error_code(errc::query::dml_failure);
  }
}
} // namespace

std::optional<std::error_code>
error_code_for_query_error(std::uint64_t code, std::string_view message, std::uint64_t reason_code)
{
  switch (code) {
    case 1065:
      return errc::make_error_code(errc::common::invalid_argument);
    case 1080:
      return errc::make_error_code(errc::common::unambiguous_timeout);
    case 3000:
      return errc::make_error_code(errc::common::parsing_failure);
    case 4040:
    case 4050:
    case 4060:
    case 4070:
    case 4080:
    case 4090:
      return errc::make_error_code(errc::query::prepared_statement_failure);
    case 4300:
      return errc::make_error_code(errc::common::index_exists);
    case 5000:
      return index_error_5000(message);
    case 12003:
      return errc::make_error_code(errc::common::bucket_not_found);
    case 12004:
    case 12016:
      return errc::make_error_code(errc::common::index_not_found);
    case 12009:
      return dml_error_12009(message, reason_code);
    case 13014:
      return errc::make_error_code(errc::common::authentication_failure);
    default:
      break;
  }
  if (code >= 4000 && code <= 4999) {
    return errc::make_error_code(errc::query::planning_failure);
  }
  if ((code >= 12000 && code <= 12999) || (code >= 14000 && code <= 14999)) {
    return errc::make_error_code(errc::query::index_failure);
  }
  if (code >= 1191 && code <= 1194) {
    return errc::make_error_code(errc::common::rate_limited);
  }
  return std::nullopt;
}
std::error_code
error_code_for_http_status(std::uint32_t status, std::string_view body)
{
  if (status == 429) {
    if (contains(body, "Limit(s) exceeded")) {
      return errc::make_error_code(errc::common::rate_limited);
    }
    if (contains(body, "Maximum number of collections has been reached for scope")) {
      return errc::make_error_code(errc::common::quota_limited);
    }
  }
  return errc::make_error_code(errc::common::internal_server_failure);
}

std::optional<std::error_code>
query_index_limit_error(std::uint64_t code, std::string_view message)
{
  switch (code) {
    case 1191:
    case 1192:
    case 1193:
    case 1194:
      return errc::make_error_code(errc::common::rate_limited);
    case 5000:
      if (contains(message, index_limit_reached)) {
        return errc::make_error_code(errc::common::quota_limited);
      }
      return std::nullopt;
    case 13014:
      return errc::make_error_code(errc::common::authentication_failure);
    default:
      return std::nullopt;
  }
}
bool
text_contains(std::string_view text, std::string_view part) noexcept
{
  return contains(text, part);
}

bool
line_holds_in_order(std::string_view message, std::string_view first, std::string_view second) noexcept
{
  return index_pattern_found(message, first, second);
}

bool
line_holds_apart(std::string_view message, std::string_view first, std::string_view second) noexcept
{
  return line_has_in_order(message, first, second, 1, letter_case::as_written);
}
} // namespace tarnwick::core::management

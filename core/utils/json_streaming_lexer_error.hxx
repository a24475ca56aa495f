#pragma once

// The errors of the streaming row lexer (json_streaming_lexer.hxx), category
// "tarnwick.streaming_json_lexer". 1101 to 1125 are the lexer's error kinds plus 1100; the last
// three are the row lexer's own.

#include <system_error>

namespace tarnwick::errc {
enum class streaming_json_lexer
{
  garbage_trailing = 1101,
  special_expected = 1102,
  special_incomplete = 1103,
  stray_token = 1104,
  missing_token = 1105,
  cannot_insert = 1106,
  escape_outside_string = 1107,
  key_outside_object = 1108,
  string_outside_container = 1109,
  found_null_byte = 1110,
  levels_exceeded = 1111,
  bracket_mismatch = 1112,
  object_key_expected = 1113,
  weird_whitespace = 1114,
  unicode_escape_is_too_short = 1115,
  escape_invalid = 1116,
  trailing_comma = 1117,
  invalid_number = 1118,
  value_expected = 1119,
  percent_bad_hex = 1120,
  json_pointer_bad_path = 1121,
  json_pointer_duplicated_slash = 1122,
  json_pointer_missing_root = 1123,
  not_enough_memory = 1124,
  invalid_codepoint = 1125,
  // an error kind the lexer does not name, or a document that ended before its root closed
  generic = 1126,
  root_is_not_an_object = 1127,
  root_does_not_match_json_pointer = 1128,
};
} // namespace tarnwick::errc

namespace tarnwick::core::impl {
[[nodiscard]] const std::error_category&
streaming_json_lexer_category() noexcept;
} // namespace tarnwick::core::impl

namespace tarnwick::errc {
[[nodiscard]] inline std::error_code
make_error_code(streaming_json_lexer e) noexcept
{
  return { static_cast<int>(e), core::impl::streaming_json_lexer_category() };
}
} // namespace tarnwick::errc

namespace std {
template<>
struct is_error_code_enum<tarnwick::errc::streaming_json_lexer> : true_type
{
};
} // namespace std

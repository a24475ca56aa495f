/*
 * Gives the streaming JSON lexer's error codes their std::error_category. A std::error_code stores
 * only an int and a reference to its category; the category turns that int into text when a
 * message is asked for. Known values have a fixed text, others go to the shared fallback, and a
 * single instance serves every caller of the accessor.
 */
#include "core/impl/unknown_error_code_message.hxx"
#include "core/utils/json_streaming_lexer_error.hxx"

#include <string>

namespace tarnwick::core::impl {
class streaming_json_lexer_error_category : public std::error_category
{
public:
  // Being constexpr is what allows the instance below to be constant-initialised; a member that
  // needs run-time setup would break that.
  constexpr streaming_json_lexer_error_category() noexcept = default;

  // Also used as the prefix of the value in the fallback message. Streaming an error_code prints
  // this name, a colon and the value.
  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.streaming_json_lexer"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    // The cast does not check that ev names an enumerator. There is no default label, so a
    // compiler that checks enum switches can report an enumerator left without a case.
    switch (static_cast<errc::streaming_json_lexer>(ev)) {
      // The number in each text is part of the literal and is not computed from ev, so renumbering
      // an enumerator means editing its text as well.
      case errc::streaming_json_lexer::garbage_trailing:
        return "garbage_trailing (1101)";
      case errc::streaming_json_lexer::special_expected:
        return "special_expected (1102)";
      case errc::streaming_json_lexer::special_incomplete:
        return "special_incomplete (1103)";
      case errc::streaming_json_lexer::stray_token:
        return "stray_token (1104)";
      case errc::streaming_json_lexer::missing_token:
        return "missing_token (1105)";
      case errc::streaming_json_lexer::cannot_insert:
        return "cannot_insert (1106)";
      case errc::streaming_json_lexer::escape_outside_string:
        return "escape_outside_string (1107)";
      case errc::streaming_json_lexer::key_outside_object:
        return "key_outside_object (1108)";
      case errc::streaming_json_lexer::string_outside_container:
        return "string_outside_container (1109)";
      case errc::streaming_json_lexer::found_null_byte:
        return "found_null_byte (1110)";
      case errc::streaming_json_lexer::levels_exceeded:
        return "levels_exceeded (1111)";
      case errc::streaming_json_lexer::bracket_mismatch:
        return "bracket_mismatch (1112)";
      case errc::streaming_json_lexer::object_key_expected:
        return "object_key_expected (1113)";
      case errc::streaming_json_lexer::weird_whitespace:
        return "weird_whitespace (1114)";
      case errc::streaming_json_lexer::unicode_escape_is_too_short:
        return "unicode_escape_is_too_short (1115)";
      case errc::streaming_json_lexer::escape_invalid:
        return "escape_invalid (1116)";
      case errc::streaming_json_lexer::trailing_comma:
        return "trailing_comma (1117)";
      case errc::streaming_json_lexer::invalid_number:
        return "invalid_number (1118)";
      case errc::streaming_json_lexer::value_expected:
        return "value_expected (1119)";
      case errc::streaming_json_lexer::percent_bad_hex:
        return "percent_bad_hex (1120)";
      case errc::streaming_json_lexer::json_pointer_bad_path:
        return "json_pointer_bad_path (1121)";
      case errc::streaming_json_lexer::json_pointer_duplicated_slash:
        return "json_pointer_duplicated_slash (1122)";
      case errc::streaming_json_lexer::json_pointer_missing_root:
        return "json_pointer_missing_root (1123)";
      case errc::streaming_json_lexer::not_enough_memory:
        return "not_enough_memory (1124)";
      case errc::streaming_json_lexer::invalid_codepoint:
        return "invalid_codepoint (1125)";
      case errc::streaming_json_lexer::generic:
        return "generic (1126)";
      case errc::streaming_json_lexer::root_is_not_an_object:
        return "root_is_not_an_object (1127)";
      case errc::streaming_json_lexer::root_does_not_match_json_pointer:
        return "root_does_not_match_json_pointer (1128)";
    }
    // Reached when no case matched; the text then ends in the category name, a full stop and ev,
    // so the raw number is not lost.
    return unknown_error_code_message(name(), ev);
  }
};

namespace {
// Constant-initialised: exists before any code runs and holds no state.
const streaming_json_lexer_error_category streaming_json_lexer_category_instance{};
} // namespace

// The standard library compares categories by address: two codes with the same value are equal
// only if both refer to this instance. The reference stays valid for the life of the instance,
// which has static storage.
const std::error_category&
streaming_json_lexer_category() noexcept
{
  return streaming_json_lexer_category_instance;
}
} // namespace tarnwick::core::impl

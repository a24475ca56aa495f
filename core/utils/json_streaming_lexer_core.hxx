#pragma once

// A push-style JSON tokenizer that is fed a document in chunks of any size and keeps all of its
// state between them. It keeps a stack of nesting levels and reports through hooks where each
// value begins (push) and ends (pop), by stream position, and where the text breaks the grammar
// (error). It never keeps or copies the bytes it is fed and allocates nothing while feeding: hooks
// that want text keep the bytes themselves and address them by stream position.
//
// Plain records and free functions: the row lexer (json_streaming_lexer.hxx) is its one user and
// drives it through the hooks and the flags below.

#include <cstddef>
#include <cstdint>

namespace tarnwick::core::utils::json {
struct json_pointer;

// Node types. Strings and object keys share the bits of json_lexer_string_mask.
enum class json_lexer_type : std::uint32_t
{
  none = 0, // the outermost entry (level 0)
  list = '[',
  object = '{',
  special = '^', // numbers, true, false, null
  uescape = 'u', // names the event of a \u escape; no state has it
  string = 0xFFFF22,
  hkey = 0xFFFF23, // an object member name
};

constexpr std::uint32_t json_lexer_string_mask = 0xFFFF00;

[[nodiscard]] constexpr bool
json_lexer_is_stringy(json_lexer_type type) noexcept
{
  return (static_cast<std::uint32_t>(type) & json_lexer_string_mask) != 0;
}

// What is known of a special so far (json_lexer_state::value_flags).
enum json_lexer_special : std::uint32_t
{
  json_special_signed = 0x1,
  json_special_unsigned = 0x2,
  json_special_true = 0x4,
  json_special_false = 0x8,
  json_special_null = 0x10,
  json_special_float = 0x20,
  json_special_exponent = 0x40,
  json_special_nonascii = 0x80,  // only in the output flags of json_unescape
  json_special_infinity = 0x200, // never set: NaN and Infinity are not JSON
  json_special_zero = 0x800,
  json_special_dash = 0x1000,
};

enum class json_lexer_action : char
{
  push = '+',
  pop = '-',
  uescape = 'U',
};

// The number is also the index into the name table (json_lexer_error_name).
enum class json_lexer_error : int
{
  success = 0,
  garbage_trailing = 1,
  special_expected = 2,
  special_incomplete = 3,
  stray_token = 4,
  missing_token = 5,
  cant_insert = 6,
  escape_outside_string = 7,
  key_outside_object = 8,
  string_outside_container = 9,
  found_null_byte = 10,
  levels_exceeded = 11,
  bracket_mismatch = 12,
  hkey_expected = 13,
  weird_whitespace = 14,
  uescape_tooshort = 15,
  escape_invalid = 16,
  trailing_comma = 17,
  invalid_number = 18,
  value_expected = 19,
  percent_badhex = 20,
  jpr_badpath = 21,
  jpr_dupslash = 22,
  jpr_noroot = 23,
  enomem = 24,
  invalid_codepoint = 25,
};

// One nesting level.
struct json_lexer_state
{
  json_lexer_type type{ json_lexer_type::none };
  std::uint32_t value_flags{ 0 }; // json_lexer_special bits, specials only
  // the value's first byte: '{', '[', the opening quote, or the first byte of a number or literal
  std::uint64_t begin_pos{ 0 };
  // strings, keys and specials: the pop position; objects and lists: where their latest child ended
  std::uint64_t end_pos{ 0 };
  std::uint32_t level{ 0 }; // fixed: the entry's index in the stack
  // objects and lists: children pushed so far (an object counts keys and values); numbers: the
  // integer part read so far, wrapping modulo 2^64; true: 1 once complete; otherwise 0
  std::uint64_t child_count{ 0 };
  std::uint32_t mute_events{ 0 }; // copied from the parent at push; nonzero suppresses events
  // strings and keys: backslashes seen; literals: bytes read so far
  std::uint32_t escape_count{ 0 };
  std::uintptr_t tag{ 0 }; // for the hooks; the lexer never reads or changes it
};

struct json_lexer;

// A push, pop or u-escape event: the state concerned and the address of the current byte.
using json_lexer_hook = void (*)(json_lexer* lexer, json_lexer_action action, json_lexer_state* state, const char* at);
// An error at the byte `at`. 0 ends the feed without consuming the byte; anything else examines the
// same byte again with the (possibly changed) current state.
using json_lexer_error_hook = int (*)(json_lexer* lexer,
                                      json_lexer_error error,
                                      json_lexer_state* state,
                                      const char* at);

struct json_lexer
{
  std::uint32_t level{ 0 };    // 0 = outside any value
  std::uint32_t stop{ 0 };     // set by a hook to make the feed return after it; the owner clears it
  std::uint64_t pos{ 0 };      // of the byte being examined, counted from the first byte ever fed
  const char* base{ nullptr }; // start of the chunk being fed

  json_lexer_hook on_push{ nullptr };
  json_lexer_hook on_pop{ nullptr };
  json_lexer_hook on_action{ nullptr };           // called in place of a missing push, pop or u-escape hook
  std::uint32_t event_depth_limit{ 0xFFFFFFFFU }; // events only for states whose level is below it
  json_lexer_error_hook on_error{ nullptr };      // required

  int events_special{ 0 };
  int events_object{ 0 };
  int events_list{ 0 };
  int events_string{ 0 };
  int events_key{ 0 };

  json_lexer_hook on_uescape{ nullptr }; // after the "u" of a \u escape in a string
  int events_uescape{ 0 };
  int stop_at_uescape{ 0 }; // return at the "u", before consuming it, after its event
  int accept_trailing_comma{ 0 };

  void* data{ nullptr }; // for the hooks

  int after_backslash{ 0 };
  char expected_char{ 0 }; // '"', ':' or ',' (0 at the start)
  char last_token{ 0 };    // ':', ',' or, inside a number, '1', '-', '.', 'e'; 0 otherwise
  int value_allowed{ 1 };

  std::uint32_t max_levels{ 0 };
  std::size_t pointer_count{ 0 };
  json_pointer** pointers{ nullptr };
  std::uint32_t* match_tables{ nullptr }; // see json_pointer_match_state_init
  json_lexer_state* stack{ nullptr };     // max_levels entries, allocated with the record
  // Entries below this are set up (as a fresh lexer has them, `level` its index); the others are
  // set up when the document first reaches them. Kept by json_lexer_reset.
  std::uint32_t prepared_levels{ 0 };
};

// How many stack entries json_lexer_new sets up itself.
inline constexpr std::uint32_t json_lexer_levels_prepared_at_once = 8;

// A lexer with room for `levels` stack entries, or none for fewer than 2 levels. Throws
// std::bad_alloc.
[[nodiscard]] json_lexer*
json_lexer_new(std::uint32_t levels);

// Examines the bytes in order. Returns when they are used up, when a hook sets `stop`, when a
// u-escape event ends the feed (stop_at_uescape), or when the error hook answers 0; after an error
// the lexer must not be fed again before json_lexer_reset.
void
json_lexer_feed(json_lexer* lexer, const char* bytes, std::size_t length);

// Ready for another document; hooks, flags and pointers are kept.
void
json_lexer_reset(json_lexer* lexer);

// Frees the record and its stack; detach pointers first (json_pointer_match_state_cleanup).
void
json_lexer_destroy(json_lexer* lexer);

// "SUCCESS", "GARBAGE_TRAILING", ... ; "<UNKNOWN_ERROR>" for any other value.
[[nodiscard]] const char*
json_lexer_error_name(json_lexer_error error) noexcept;

// "STRING", "HKEY", "OBJECT", "LIST", "SPECIAL", "UESCAPE"; "UNKNOWN TYPE" for any other value.
[[nodiscard]] const char*
json_lexer_type_name(json_lexer_type type) noexcept;
} // namespace tarnwick::core::utils::json

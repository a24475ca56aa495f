#include "core/utils/json_streaming_lexer_core.hxx"

#include "core/utils/json_character_classes.hxx"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <new>
#include <string_view>
#include <type_traits>

// The feed's helpers capture its locals by reference: inlined, the locals stay in registers.
#if defined(__GNUC__)
#define TWPP_LEXER_INLINE __attribute__((always_inline))
#else
#define TWPP_LEXER_INLINE
#endif

namespace tarnwick::core::utils::json {
namespace {
namespace cc = character_classes;

// The first string stopper in [p, end), or end. Rows are mostly string content, so the scan takes
// 16 bytes at a time where SSE2 is there; the table decides the rest.
const unsigned char*
skip_string_content(const unsigned char* p, const unsigned char* end)
{
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lowest_content = _mm_set1_epi8(0x14);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // a byte below 0x14 is one that max(byte, 0x14) changes
    const __m128i control =
      _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, lowest_content), bytes), _mm_set1_epi8(static_cast<char>(0xFF)));
    const __m128i stop =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) {
      return p + __builtin_ctz(mask);
    }
    p += 16;
  }
#endif
  while (p < end && cc::string_stopper[*p] == 0) {
    ++p;
  }
  return p;
}

constexpr std::uint32_t integer_signed = json_special_signed;
constexpr std::uint32_t integer_unsigned = json_special_unsigned;
constexpr std::uint32_t zero_unsigned = json_special_zero | json_special_unsigned;
constexpr std::uint32_t zero_signed = json_special_zero | json_special_signed | json_special_unsigned;
constexpr std::uint32_t any_number = json_special_signed | json_special_unsigned;

// A fresh value at the level under `parent`, not yet announced.
json_lexer_state*
open_child(json_lexer_state* parent, json_lexer_type type, std::uint64_t at)
{
  json_lexer_state* child = parent + 1;
  child->type = type;
  child->value_flags = 0;
  child->begin_pos = at;
  child->end_pos = 0;
  child->child_count = 0;
  child->mute_events = parent->mute_events;
  child->escape_count = 0;
  return child;
}

// What became of an event: no hook ran, a hook ran and the feed goes on, or a hook asked the feed
// to return.
enum class outcome
{
  quiet,
  hooked,
  stopped,
};

// One call of json_lexer_feed over [start, end), which is not empty.
//
// The read pointer, the top state and the record's expected_char, last_token and value_allowed
// live in locals while the bytes are scanned; they are written back to the record before every
// hook and on return, and read again after every hook, since a hook may change them. Each label
// below is a place in the grammar; control passes between them with goto so that a token costs
// one lookup and one switch and nothing is dispatched again by the top's type unless a hook ran.
//
// Every error goes through `raise`: the hook's 0 ends the feed without consuming the byte, any
// other answer examines the same byte again from the record's (possibly changed) state.
void
feed_bytes(json_lexer* const lx, const unsigned char* const start, const unsigned char* const end)
{
  const std::uint64_t pos0 = lx->pos;
  const unsigned char* p = start;
  json_lexer_state* top = nullptr;
  int value_allowed = 0;
  char expected = 0;
  char last = 0;
  auto error = json_lexer_error::success;
  auto pending = json_lexer_type::none;
  outcome popped = outcome::quiet;

  const auto here = [&]() TWPP_LEXER_INLINE { return pos0 + static_cast<std::uint64_t>(p - start); };
  const auto at = [&]() TWPP_LEXER_INLINE { return reinterpret_cast<const char*>(p); };
  const auto load = [&]() TWPP_LEXER_INLINE {
    top = lx->stack + lx->level;
    value_allowed = lx->value_allowed;
    expected = lx->expected_char;
    last = lx->last_token;
  };
  const auto store = [&]() TWPP_LEXER_INLINE {
    lx->pos = here();
    lx->level = top->level;
    lx->value_allowed = value_allowed;
    lx->expected_char = expected;
    lx->last_token = last;
  };
  // The hook an event of `state` goes to, or none when the event is not delivered.
  const auto hook_for = [&](int enabled, json_lexer_hook hook, const json_lexer_state* state)
                          TWPP_LEXER_INLINE -> json_lexer_hook {
    if (enabled == 0 || state->level >= lx->event_depth_limit || state->mute_events != 0) {
      return nullptr;
    }
    return hook != nullptr ? hook : lx->on_action;
  };
  // The push of `top`, just opened; the caller consumes its first byte.
  const auto announce = [&](int enabled) TWPP_LEXER_INLINE {
    const json_lexer_hook hook = hook_for(enabled, lx->on_push, top);
    if (hook == nullptr) {
      return outcome::quiet;
    }
    store();
    hook(lx, json_lexer_action::push, top, at());
    if (lx->stop != 0) {
      lx->pos = here();
      return outcome::stopped;
    }
    return outcome::hooked;
  };
  // Ends `top` at the current byte (which the caller consumes or examines again); `top` becomes
  // its parent, unless a hook stopped the feed first.
  const auto pop = [&](int enabled, bool leaf) TWPP_LEXER_INLINE {
    json_lexer_state* const state = top;
    if (leaf) {
      state->end_pos = here();
    }
    auto result = outcome::quiet;
    if (const json_lexer_hook hook = hook_for(enabled, lx->on_pop, state)) {
      store();
      hook(lx, json_lexer_action::pop, state, at());
      if (lx->stop != 0) {
        lx->pos = here();
        return outcome::stopped;
      }
      value_allowed = lx->value_allowed;
      expected = lx->expected_char;
      last = lx->last_token;
      result = outcome::hooked;
    }
    if (leaf) {
      state->escape_count = 0;
    }
    top = state - 1;
    top->end_pos = here();
    return result;
  };

  load();

dispatch:
  if (p == end) {
    goto done;
  }
  if (json_lexer_is_stringy(top->type)) {
    if (lx->after_backslash != 0) {
      lx->after_backslash = 0;
      goto escape;
    }
    goto string_content;
  }
  if (top->type == json_lexer_type::special) {
    goto special;
  }

structural:
  while (p != end) {
    const unsigned char c = *p;
    switch (cc::roles[c]) {
      case cc::role::whitespace:
        do {
          ++p;
        } while (p != end && cc::whitespace[*p] != 0);
        continue;
      case cc::role::value_start:
        goto start_special;
      case cc::role::quote:
        goto quote;
      case cc::role::comma:
        if (expected != ',') {
          error = json_lexer_error::stray_token;
          goto raise_at_top;
        }
        if (top->type != json_lexer_type::object) {
          value_allowed = 1;
        }
        expected = '"';
        last = ',';
        ++p;
        continue;
      case cc::role::colon:
        if (expected != ':') {
          error = json_lexer_error::stray_token;
          goto raise_at_top;
        }
        expected = '"';
        last = ':';
        value_allowed = 1;
        ++p;
        continue;
      case cc::role::open_list:
        pending = json_lexer_type::list;
        goto open_container;
      case cc::role::open_object:
        pending = json_lexer_type::object;
        goto open_container;
      case cc::role::close_list:
        pending = json_lexer_type::list;
        goto close_container;
      case cc::role::close_object:
        pending = json_lexer_type::object;
        goto close_container;
      case cc::role::backslash:
        error = json_lexer_error::escape_outside_string;
        goto raise_at_top;
      case cc::role::null_byte:
        error = json_lexer_error::found_null_byte;
        goto raise_at_top;
      case cc::role::control:
        error = json_lexer_error::weird_whitespace;
        goto raise_at_top;
      case cc::role::other:
        break;
    }
    error = json_lexer_error::special_expected;
    goto raise_at_top;
  }
  goto done;

open_container:
  if (value_allowed == 0) {
    error = json_lexer_error::cant_insert;
    goto raise_at_top;
  }
  if (top->type == json_lexer_type::object && top->child_count % 2 == 0) {
    error = json_lexer_error::hkey_expected;
    goto raise_at_top;
  }
  ++top->child_count;
  if (top->level + 1 >= lx->max_levels) {
    goto levels_exceeded;
  }
  top = open_child(top, pending, here());
  value_allowed = 1;
  if (pending == json_lexer_type::object) {
    expected = '"';
  }
  last = 0;
  switch (announce(pending == json_lexer_type::object ? lx->events_object : lx->events_list)) {
    case outcome::stopped:
      return;
    case outcome::hooked:
      ++p;
      load();
      goto dispatch;
    case outcome::quiet:
      break;
  }
  ++p;
  goto structural;

// The checks come before anything changes, so that a closing bracket at level 0 never leaves the
// stack.
close_container:
  if (last == ',' && lx->accept_trailing_comma == 0) {
    error = json_lexer_error::trailing_comma;
    goto raise_at_top;
  }
  if (top->type != pending) {
    error = json_lexer_error::bracket_mismatch;
    goto raise_at_top;
  }
  if (pending == json_lexer_type::object && top->child_count % 2 == 1) {
    error = json_lexer_error::value_expected;
    goto raise_at_top;
  }
  value_allowed = 0;
  expected = ',';
  last = 0;
  popped = pop(pending == json_lexer_type::object ? lx->events_object : lx->events_list, false);
  if (popped == outcome::stopped) {
    return;
  }
  ++p;
  if (popped == outcome::hooked) {
    goto dispatch;
  }
  goto structural;

// A quote between values opens a string or a key.
quote:
  value_allowed = 0;
  switch (top->type) {
    case json_lexer_type::list:
      ++top->child_count;
      expected = ',';
      last = 0;
      pending = json_lexer_type::string;
      break;
    case json_lexer_type::object:
      if (top->child_count % 2 == 1) {
        ++top->child_count;
        if (last != ':') {
          error = json_lexer_error::missing_token;
          goto raise_at_top;
        }
        expected = ',';
        last = 0;
        pending = json_lexer_type::string;
        break;
      }
      ++top->child_count;
      if (expected != '"') {
        error = json_lexer_error::stray_token;
        goto raise_at_top;
      }
      expected = ':';
      last = 0;
      pending = json_lexer_type::hkey;
      break;
    default:
      error = json_lexer_error::string_outside_container;
      goto raise_at_top;
  }
  if (top->level + 1 >= lx->max_levels) {
    goto levels_exceeded;
  }
  top = open_child(top, pending, here());
  switch (announce(pending == json_lexer_type::string ? lx->events_string : lx->events_key)) {
    case outcome::stopped:
      return;
    case outcome::hooked:
      ++p;
      load();
      goto dispatch;
    case outcome::quiet:
      break;
  }
  ++p;

// Inside a string or key, after_backslash clear.
string_content:
  p = skip_string_content(p, end);
  if (p == end) {
    goto done;
  }
  if (*p == '"') {
    goto close_string;
  }
  if (*p == '\\') {
    ++top->escape_count;
    ++p;
    if (p == end) {
      lx->after_backslash = 1;
      goto done;
    }
    goto escape;
  }
  error = json_lexer_error::weird_whitespace;
  goto raise_at_top;

// The byte after a backslash. The four digits of a \u escape pass as string content.
escape:
  if (cc::allowed_escape[*p] == 0) {
    error = json_lexer_error::escape_invalid;
    goto raise_at_top;
  }
  if (*p == 'u' && lx->events_uescape != 0) {
    if (const json_lexer_hook hook = hook_for(lx->events_uescape, lx->on_uescape, top)) {
      store();
      hook(lx, json_lexer_action::uescape, top, at());
      if (lx->stop != 0 || (lx->events_uescape != 0 && lx->stop_at_uescape != 0)) {
        lx->pos = here();
        return;
      }
      ++p;
      load();
      goto dispatch;
    }
    if (lx->stop_at_uescape != 0) {
      goto done;
    }
  }
  ++p;
  goto string_content;

close_string:
  value_allowed = 0;
  if (top->type == json_lexer_type::string) {
    popped = pop(lx->events_string, true);
  } else if (top->type == json_lexer_type::hkey) {
    popped = pop(lx->events_key, true);
  } else {
    error = json_lexer_error::string_outside_container;
    goto raise_at_top;
  }
  if (popped == outcome::stopped) {
    return;
  }
  ++p;
  if (popped == outcome::hooked) {
    goto dispatch;
  }
  goto structural;

start_special:
  if (top->type == json_lexer_type::object && top->child_count % 2 == 0) {
    error = json_lexer_error::hkey_expected;
    goto raise_at_top;
  }
  ++top->child_count;
  if (value_allowed == 0) {
    error = json_lexer_error::cant_insert;
    goto raise_at_top;
  }
  if (top->level + 1 >= lx->max_levels) {
    goto levels_exceeded;
  }
  top = open_child(top, json_lexer_type::special, here());
  switch (*p) {
    case '-':
      top->value_flags = json_special_dash;
      break;
    case '0':
      top->value_flags = zero_unsigned;
      break;
    case 't':
      top->value_flags = json_special_true;
      break;
    case 'f':
      top->value_flags = json_special_false;
      break;
    case 'n':
      top->value_flags = json_special_null;
      break;
    default:
      top->value_flags = integer_unsigned;
      break;
  }
  top->escape_count = 1;
  if (*p >= '1' && *p <= '9') {
    top->child_count = static_cast<std::uint64_t>(*p - '0');
    last = '1';
  } else {
    last = '-';
  }
  switch (announce(lx->events_special)) {
    case outcome::stopped:
      return;
    case outcome::hooked:
      ++p;
      load();
      goto dispatch;
    case outcome::quiet:
      break;
  }
  ++p;

// Inside a number or literal.
special:
  if (p == end) {
    goto done;
  }
  if (top->value_flags == integer_signed || top->value_flags == integer_unsigned) {
    std::uint64_t value = top->child_count;
    while (p != end && cc::is_digit(*p)) {
      value = value * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
    top->child_count = value;
    if (p == end) {
      goto done;
    }
    goto number_byte;
  }
  if (top->value_flags == json_special_dash) {
    if (!cc::is_digit(*p)) {
      error = json_lexer_error::invalid_number;
      goto raise_at_top;
    }
    if (*p == '0') {
      top->value_flags = zero_signed;
    } else {
      top->value_flags = integer_signed;
      top->child_count = static_cast<std::uint64_t>(*p - '0');
    }
    ++p;
    goto special;
  }
  if (top->value_flags == zero_unsigned) {
    if (cc::is_digit(*p)) {
      error = json_lexer_error::invalid_number;
      goto raise_at_top;
    }
    top->value_flags = integer_unsigned;
    goto number_byte;
  }
  if ((top->value_flags & any_number) != 0) {
    goto number_byte;
  }
  if (cc::special_ending[*p] != 0) {
    goto end_special;
  }
  // A literal: each byte is the next of its word, which the comma in the table can never match
  // (a comma ends the literal).
  ++top->escape_count;
  {
    static constexpr std::string_view literal_true{ "true," };
    static constexpr std::string_view literal_false{ "false," };
    static constexpr std::string_view literal_null{ "null," };
    const std::string_view literal = (top->value_flags & json_special_true) != 0    ? literal_true
                                     : (top->value_flags & json_special_false) != 0 ? literal_false
                                                                                    : literal_null;
    const std::uint64_t offset = here() - top->begin_pos;
    if (offset >= literal.size() || static_cast<unsigned char>(literal[offset]) != *p) {
      error = json_lexer_error::special_expected;
      goto raise_at_top;
    }
  }
  ++p;
  goto special;

// A byte of a number after its first digit (or after "-0" or "0").
number_byte:
  switch (*p) {
    case '+':
    case '-':
      if (last != 'e') {
        error = json_lexer_error::invalid_number;
        goto raise_at_top;
      }
      last = '-';
      break;
    case '.':
      if ((top->value_flags & json_special_float) != 0) {
        error = json_lexer_error::invalid_number;
        goto raise_at_top;
      }
      top->value_flags |= json_special_float;
      last = '.';
      break;
    case 'e':
    case 'E':
      if ((top->value_flags & json_special_exponent) != 0) {
        error = json_lexer_error::invalid_number;
        goto raise_at_top;
      }
      top->value_flags |= json_special_exponent;
      last = 'e';
      break;
    default:
      if (cc::is_digit(*p)) {
        do {
          ++p;
        } while (p != end && cc::is_digit(*p));
        last = '1';
        goto special;
      }
      if (cc::special_ending[*p] != 0) {
        goto end_special;
      }
      error = json_lexer_error::invalid_number;
      goto raise_at_top;
  }
  ++p;
  goto special;

// The current byte ends the special; it is not part of it.
end_special:
  value_allowed = 0;
  if (top->value_flags == integer_signed || top->value_flags == integer_unsigned) {
    // accepted as it is
  } else if (top->value_flags == zero_unsigned || top->value_flags == zero_signed) {
    top->value_flags = integer_unsigned;
  } else if (top->value_flags == json_special_dash) {
    error = json_lexer_error::invalid_number;
    goto raise_at_top;
  } else if ((top->value_flags & any_number) != 0) {
    if (last != '1') {
      error = json_lexer_error::invalid_number;
      goto raise_at_top;
    }
  } else {
    const std::uint32_t letters = (top->value_flags & json_special_false) != 0 ? 5 : 4;
    if (top->escape_count != letters) {
      error = json_lexer_error::special_incomplete;
      goto raise_at_top;
    }
    if ((top->value_flags & json_special_true) != 0) {
      top->child_count = 1;
    }
  }
  popped = pop(lx->events_special, true);
  if (popped == outcome::stopped) {
    return;
  }
  expected = ',';
  last = 0;
  if (cc::whitespace[*p] != 0) {
    ++p;
  } else if (*p == '"' || *p == '\\') {
    error = json_lexer_error::special_expected;
    goto raise_at_top;
  }
  if (popped == outcome::hooked) {
    goto dispatch;
  }
  goto structural;

raise_at_top:
  store();
  if (lx->on_error(lx, error, top, at()) == 0) {
    lx->pos = here();
    return;
  }
  load();
  goto dispatch;

// A push past the deepest level ends the feed whatever the hook answers.
levels_exceeded:
  store();
  lx->on_error(lx, json_lexer_error::levels_exceeded, top, at());
  lx->pos = here();
  return;

done:
  store();
}

constexpr std::array<const char*, 26> error_names{
  "SUCCESS",           "GARBAGE_TRAILING", "SPECIAL_EXPECTED",      "SPECIAL_INCOMPLETE", "STRAY_TOKEN",
  "MISSING_TOKEN",     "CANT_INSERT",      "ESCAPE_OUTSIDE_STRING", "KEY_OUTSIDE_OBJECT", "STRING_OUTSIDE_CONTAINER",
  "FOUND_NULL_BYTE",   "LEVELS_EXCEEDED",  "BRACKET_MISMATCH",      "HKEY_EXPECTED",      "WEIRD_WHITESPACE",
  "UESCAPE_TOOSHORT",  "ESCAPE_INVALID",   "TRAILING_COMMA",        "INVALID_NUMBER",     "VALUE_EXPECTED",
  "PERCENT_BADHEX",    "JPR_BADPATH",      "JPR_DUPSLASH",          "JPR_NOROOT",         "ENOMEM",
  "INVALID_CODEPOINT",
};
} // namespace

json_lexer*
json_lexer_new(std::uint32_t levels)
{
  if (levels < 2) {
    return nullptr;
  }
  static_assert(alignof(json_lexer_state) <= alignof(json_lexer));
  static_assert(sizeof(json_lexer) % alignof(json_lexer_state) == 0);
  void* block = ::operator new(sizeof(json_lexer) + sizeof(json_lexer_state) * static_cast<std::size_t>(levels));
  auto* lexer = new (block) json_lexer{};
  lexer->max_levels = levels;
  lexer->stack = reinterpret_cast<json_lexer_state*>(lexer + 1);
  for (std::uint32_t i = 0; i < levels; ++i) {
    auto* state = new (lexer->stack + i) json_lexer_state{};
    state->level = i;
  }
  return lexer;
}

void
json_lexer_feed(json_lexer* lexer, const char* bytes, std::size_t length)
{
  lexer->base = bytes;
  if (length == 0) {
    return;
  }
  const auto* start = reinterpret_cast<const unsigned char*>(bytes);
  feed_bytes(lexer, start, start + length);
}

void
json_lexer_reset(json_lexer* lexer)
{
  lexer->pos = 0;
  lexer->level = 0;
  lexer->stop = 0;
  lexer->after_backslash = 0;
  lexer->expected_char = 0;
  lexer->last_token = 0;
  lexer->value_allowed = 1;
  lexer->stack[0].child_count = 0;
  lexer->stack[0].end_pos = 0;
}

void
json_lexer_destroy(json_lexer* lexer)
{
  if (lexer == nullptr) {
    return;
  }
  // Both record types are trivially destructible: freeing the block ends their lifetimes.
  static_assert(std::is_trivially_destructible_v<json_lexer>);
  static_assert(std::is_trivially_destructible_v<json_lexer_state>);
  ::operator delete(static_cast<void*>(lexer));
}

const char*
json_lexer_error_name(json_lexer_error error) noexcept
{
  const auto index = static_cast<int>(error);
  if (index < 0 || static_cast<std::size_t>(index) >= error_names.size()) {
    return "<UNKNOWN_ERROR>";
  }
  return error_names[static_cast<std::size_t>(index)];
}

const char*
json_lexer_type_name(json_lexer_type type) noexcept
{
  switch (type) {
    case json_lexer_type::string:
      return "STRING";
    case json_lexer_type::hkey:
      return "HKEY";
    case json_lexer_type::object:
      return "OBJECT";
    case json_lexer_type::list:
      return "LIST";
    case json_lexer_type::special:
      return "SPECIAL";
    case json_lexer_type::uescape:
      return "UESCAPE";
    default:
      return "UNKNOWN TYPE";
  }
}
} // namespace tarnwick::core::utils::json

#include "core/utils/json_streaming_lexer_core.hxx"

#include "core/utils/json_character_classes.hxx"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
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
TWPP_LEXER_INLINE inline const unsigned char*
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

// The stack entry of `level` as a fresh lexer has it: the entries below it are set up already.
void
prepare_level(json_lexer* lexer, std::uint32_t level)
{
  auto* state = new (lexer->stack + level) json_lexer_state{};
  state->level = level;
  lexer->prepared_levels = level + 1;
}

// A fresh value at the level under `parent`, not yet announced.
json_lexer_state*
open_child(json_lexer* lexer, json_lexer_state* parent, json_lexer_type type, std::uint64_t at)
{
  if (parent->level + 1 >= lexer->prepared_levels) {
    prepare_level(lexer, parent->level + 1);
  }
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

// What scan_quiet_content found: the closing byte of the container, the number of its children
// (an object counts keys and values) and where the last of them ended; or, with `close` none,
// the byte at which it gave up.
struct quiet_content
{
  const unsigned char* close{ nullptr };
  const unsigned char* last_end{ nullptr };
  const unsigned char* gave_up_at{ nullptr };
  std::uint64_t children{ 0 };
};

// The content of a container whose values raise no events, from just after its opening byte to
// its closing byte, when the chunk holds all of it and it is plain JSON. Nothing is written: the
// caller accounts for the children at once and lets the closing byte pop the container as usual.
// Anything else (the chunk ends first, an error, or what the grammar above allows besides plain
// JSON, such as a trailing comma) gives up, and the caller lexes the content byte by byte from
// the start, which reports exactly what it reports. `room` is the number of nested containers,
// the container itself included, below which a value may still be pushed.
// The closing quote of a string whose content starts at `p` and holds no byte the lexer would
// stop at but escapes it allows; none when there is another, or the chunk ends first.
TWPP_LEXER_INLINE inline const unsigned char*
plain_string_end(const unsigned char* p, const unsigned char* const end)
{
  for (;;) {
    p = skip_string_content(p, end);
    if (p == end) {
      return nullptr;
    }
    if (*p == '"') {
      return p;
    }
    if (*p != '\\') {
      return nullptr;
    }
    ++p;
    if (p == end || cc::allowed_escape[*p] == 0) {
      return nullptr;
    }
    ++p;
  }
}

quiet_content
scan_quiet_content(const unsigned char* p, const unsigned char* const end, bool object, std::uint32_t room)
{
  quiet_content found{};
  // bit i: the container at nesting i (0 is the one scanned) is an object
  std::uint64_t objects = object ? 1 : 0;
  std::uint32_t depth = 1;
  bool in_object = object; // the innermost open container is an object
  // Values may be pushed inside the innermost container while depth stays below the limit, which
  // is checked wherever depth grows.
  const std::uint32_t limit = room < 64 ? room : 64;

  // White space is looked for only where the byte expected is not there: compact text has none.
  const auto blank = [&]() TWPP_LEXER_INLINE { return *p <= ' ' && cc::whitespace[*p] != 0; };
  const auto closer = [&]() TWPP_LEXER_INLINE { return in_object ? '}' : ']'; };
  const auto value_ended = [&](const unsigned char* at) TWPP_LEXER_INLINE {
    if (depth == 1) {
      ++found.children;
      found.last_end = at;
    }
  };

  if (depth >= limit) {
    goto give_up;
  }

// Just after an opening byte.
opened:
  if (p == end) {
    goto give_up;
  }
  if (*p == closer()) {
    goto close;
  }
  if (blank()) {
    ++p;
    goto opened;
  }
  if (in_object) {
    goto key;
  }

value:
  if (p == end) {
    goto give_up;
  }
  switch (*p) {
    case '"':
      goto string;
    case '{':
    case '[':
      if (depth + 1 >= limit) {
        goto give_up;
      }
      in_object = *p == '{';
      objects = in_object ? objects | (std::uint64_t{ 1 } << depth) : objects & ~(std::uint64_t{ 1 } << depth);
      ++depth;
      ++p;
      goto opened;
    case ' ':
    case '\t':
    case '\n':
    case '\r':
      ++p;
      goto value;
    case 't':
      if (end - p < 4 || std::memcmp(p, "true", 4) != 0) {
        goto give_up;
      }
      p += 4;
      goto special_ended;
    case 'f':
      if (end - p < 5 || std::memcmp(p, "false", 5) != 0) {
        goto give_up;
      }
      p += 5;
      goto special_ended;
    case 'n':
      if (end - p < 4 || std::memcmp(p, "null", 4) != 0) {
        goto give_up;
      }
      p += 4;
      goto special_ended;
    default:
      break;
  }
  // A number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  if (*p == '-') {
    ++p;
    if (p == end) {
      goto give_up;
    }
  }
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    do {
      ++p;
    } while (p != end && cc::is_digit(*p));
  } else {
    goto give_up;
  }
  if (p != end && *p == '.') {
    ++p;
    if (p == end || !cc::is_digit(*p)) {
      goto give_up;
    }
    do {
      ++p;
    } while (p != end && cc::is_digit(*p));
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) {
      ++p;
    }
    if (p == end || !cc::is_digit(*p)) {
      goto give_up;
    }
    do {
      ++p;
    } while (p != end && cc::is_digit(*p));
  }

// A number or literal ends at the byte after it, which must be there.
special_ended:
  if (p == end) {
    goto give_up;
  }
  value_ended(p);
  goto after_value;

string:
  if (const unsigned char* quote = plain_string_end(p + 1, end)) {
    p = quote;
  } else {
    goto give_up;
  }
  value_ended(p);
  ++p;

after_value:
  if (p == end) {
    goto give_up;
  }
  if (*p == ',') {
    ++p;
    if (in_object) {
      goto key;
    }
    goto value;
  }
  if (*p == closer()) {
    goto close;
  }
  if (blank()) {
    ++p;
    goto after_value;
  }
  goto give_up;

close:
  --depth;
  if (depth == 0) {
    found.close = p;
    return found;
  }
  in_object = ((objects >> (depth - 1)) & 1) != 0;
  value_ended(p);
  ++p;
  goto after_value;

// A member name and its colon.
key:
  if (p == end) {
    goto give_up;
  }
  if (*p != '"') {
    if (blank()) {
      ++p;
      goto key;
    }
    goto give_up;
  }
  if (const unsigned char* quote = plain_string_end(p + 1, end)) {
    p = quote;
  } else {
    goto give_up;
  }
  value_ended(p);
  ++p;
colon:
  if (p == end) {
    goto give_up;
  }
  if (*p == ':') {
    ++p;
    goto value;
  }
  if (blank()) {
    ++p;
    goto colon;
  }
  goto give_up;

give_up:
  found.gave_up_at = p;
  return found;
}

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
  // scan_quiet_content is not tried again before the byte where it last gave up
  const unsigned char* quiet_barrier = start;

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
        goto comma;
      case cc::role::colon:
        goto colon;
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

// The places where one byte is far more likely than the others come next, each with a test of its
// own: a branch that is taken at one place in the grammar is predicted far better than the one
// switch over every byte. Anything unexpected goes to the switch above.

// After a member name.
after_key:
  if (p != end && *p == ':') {
    goto colon;
  }
  goto structural;

// After a string, number, literal, object or list.
after_value:
  if (p == end) {
    goto done;
  }
  if (*p == ',') {
    goto comma;
  }
  if (*p == '}') {
    pending = json_lexer_type::object;
    goto close_container;
  }
  if (*p == ']') {
    pending = json_lexer_type::list;
    goto close_container;
  }
  goto structural;

// After '{', or a comma in an object.
key_due:
  if (p != end && *p == '"') {
    goto quote;
  }
  goto structural;

// After '[', a colon, or a comma elsewhere.
value_due:
  if (p == end) {
    goto done;
  }
  switch (cc::roles[*p]) {
    case cc::role::quote:
      goto quote;
    case cc::role::value_start:
      goto start_special;
    case cc::role::open_object:
      pending = json_lexer_type::object;
      goto open_container;
    case cc::role::open_list:
      pending = json_lexer_type::list;
      goto open_container;
    default:
      goto structural;
  }

comma:
  if (expected != ',') {
    error = json_lexer_error::stray_token;
    goto raise_at_top;
  }
  expected = '"';
  last = ',';
  ++p;
  if (top->type == json_lexer_type::object) {
    goto key_due;
  }
  value_allowed = 1;
  goto value_due;

colon:
  if (expected != ':') {
    error = json_lexer_error::stray_token;
    goto raise_at_top;
  }
  expected = '"';
  last = ':';
  value_allowed = 1;
  ++p;
  goto value_due;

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
  top = open_child(lx, top, pending, here());
  value_allowed = 1;
  if (pending == json_lexer_type::object) {
    expected = '"';
  }
  last = 0;
  popped = announce(pending == json_lexer_type::object ? lx->events_object : lx->events_list);
  if (popped == outcome::stopped) {
    return;
  }
  ++p;
  if (popped == outcome::hooked) {
    load();
  }
  // Content that raises no events at all is checked in one scan where the chunk holds it.
  if ((top->type == json_lexer_type::list || top->type == json_lexer_type::object) && p > quiet_barrier &&
      (top->level + 1 >= lx->event_depth_limit || top->mute_events != 0) &&
      (lx->events_uescape == 0 || lx->stop_at_uescape == 0)) {
    const quiet_content found =
      scan_quiet_content(p, end, top->type == json_lexer_type::object, lx->max_levels - top->level);
    if (found.close != nullptr) {
      if (found.children != 0) {
        top->child_count += found.children;
        top->end_pos = pos0 + static_cast<std::uint64_t>(found.last_end - start);
        value_allowed = 0;
        expected = ',';
        last = 0;
      }
      p = found.close;
      pending = top->type;
      goto close_container;
    }
    // Every later scan that reached this byte would give up there as well.
    quiet_barrier = found.gave_up_at;
  }
  if (popped == outcome::hooked) {
    goto dispatch;
  }
  if (pending == json_lexer_type::object) {
    goto key_due;
  }
  goto value_due;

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
  goto after_value;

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
  top = open_child(lx, top, pending, here());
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
  if (top->type == json_lexer_type::hkey) {
    popped = pop(lx->events_key, true);
    if (popped == outcome::quiet) {
      ++p;
      goto after_key;
    }
  } else if (top->type == json_lexer_type::string) {
    popped = pop(lx->events_string, true);
    if (popped == outcome::quiet) {
      ++p;
      goto after_value;
    }
  } else {
    error = json_lexer_error::string_outside_container;
    goto raise_at_top;
  }
  if (popped == outcome::stopped) {
    return;
  }
  ++p;
  goto dispatch;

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
  top = open_child(lx, top, json_lexer_type::special, here());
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
  // The rest of a literal's word at once where the chunk holds it: what the bytes one by one
  // would have counted and compared.
  if ((top->value_flags & (json_special_true | json_special_false | json_special_null)) != 0) {
    const std::string_view rest = (top->value_flags & json_special_true) != 0    ? std::string_view{ "rue" }
                                  : (top->value_flags & json_special_false) != 0 ? std::string_view{ "alse" }
                                                                                 : std::string_view{ "ull" };
    if (static_cast<std::size_t>(end - p) >= rest.size() && std::memcmp(p, rest.data(), rest.size()) == 0) {
      p += rest.size();
      top->escape_count += static_cast<std::uint32_t>(rest.size());
    }
  }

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
  if (*p <= ' ' && cc::whitespace[*p] != 0) {
    ++p;
  } else if (*p == '"' || *p == '\\') {
    error = json_lexer_error::special_expected;
    goto raise_at_top;
  }
  if (popped == outcome::hooked) {
    goto dispatch;
  }
  goto after_value;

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
  // A lexer is made for every document, with room for deep ones: the levels past the first few
  // are set up when a document first reaches them, not all at once here.
  for (std::uint32_t i = 0; i < std::min(levels, json_lexer_levels_prepared_at_once); ++i) {
    prepare_level(lexer, i);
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

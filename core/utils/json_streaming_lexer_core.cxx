#include "core/utils/json_streaming_lexer_core.hxx"

#include "core/utils/json_character_classes.hxx"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <new>
#include <string_view>
#include <type_traits>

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

// One call of json_lexer_feed. Positions are derived from the read pointer and written back to
// the record before every hook and on return, so the scans need not touch the record per byte.
// Each step answers true to go on (the byte consumed, or to be examined again) or false to return.
class feeder
{
public:
  feeder(json_lexer* lexer, const char* bytes, std::size_t length)
    : lexer_{ lexer }
    , start_{ reinterpret_cast<const unsigned char*>(bytes) }
    , p_{ start_ }
    , end_{ start_ + length }
    , pos0_{ lexer->pos }
  {
  }

  void run()
  {
    while (p_ < end_ && step(&lexer_->stack[lexer_->level])) {
    }
    sync();
  }

private:
  [[nodiscard]] std::uint64_t here() const { return pos0_ + static_cast<std::uint64_t>(p_ - start_); }

  void sync() { lexer_->pos = here(); }

  [[nodiscard]] const char* at() const { return reinterpret_cast<const char*>(p_); }

  // true when the hook asks to examine the byte again
  bool raise(json_lexer_error error, json_lexer_state* state)
  {
    sync();
    return lexer_->on_error(lexer_, error, state, at()) != 0;
  }

  // true when a hook asked the feed to return
  bool deliver(int enabled, json_lexer_action action, json_lexer_hook hook, json_lexer_state* state)
  {
    if (enabled == 0 || state->level >= lexer_->event_depth_limit || state->mute_events != 0) {
      return false;
    }
    if (hook == nullptr) {
      hook = lexer_->on_action;
      if (hook == nullptr) {
        return false;
      }
    }
    sync();
    hook(lexer_, action, state, at());
    return lexer_->stop != 0;
  }

  // The new top state, not yet announced; none when the stack is full (the feed then ends).
  json_lexer_state* begin_push(json_lexer_state* parent, json_lexer_type type)
  {
    if (parent->level + 1 >= lexer_->max_levels) {
      raise(json_lexer_error::levels_exceeded, parent);
      return nullptr;
    }
    json_lexer_state* child = parent + 1;
    lexer_->level = child->level;
    child->type = type;
    child->value_flags = 0;
    child->begin_pos = here();
    child->end_pos = 0;
    child->child_count = 0;
    child->mute_events = parent->mute_events;
    child->escape_count = 0;
    return child;
  }

  bool announce_push(int enabled, json_lexer_state* child)
  {
    return !deliver(enabled, json_lexer_action::push, lexer_->on_push, child);
  }

  // Ends the top value at the current byte (which the caller consumes or examines again).
  bool pop(int enabled, json_lexer_state* state)
  {
    const bool leaf = state->type != json_lexer_type::list && state->type != json_lexer_type::object;
    if (leaf) {
      state->end_pos = here();
    }
    if (deliver(enabled, json_lexer_action::pop, lexer_->on_pop, state)) {
      return false;
    }
    if (leaf) {
      state->escape_count = 0;
    }
    lexer_->level = state->level - 1;
    (state - 1)->end_pos = here();
    return true;
  }

  bool push_string(json_lexer_state* parent, json_lexer_type type)
  {
    json_lexer_state* child = begin_push(parent, type);
    if (child == nullptr) {
      return false;
    }
    const int enabled = type == json_lexer_type::string ? lexer_->events_string : lexer_->events_key;
    if (!announce_push(enabled, child)) {
      return false;
    }
    ++p_;
    return true;
  }

  bool step(json_lexer_state* state)
  {
    if (json_lexer_is_stringy(state->type)) {
      return string_byte(state);
    }
    if (state->type == json_lexer_type::special) {
      return special_byte(state);
    }
    return structural_byte(state);
  }

  bool string_byte(json_lexer_state* state)
  {
    if (lexer_->after_backslash != 0) {
      lexer_->after_backslash = 0;
      const unsigned char c = *p_;
      if (cc::allowed_escape[c] == 0) {
        return raise(json_lexer_error::escape_invalid, state);
      }
      if (c == 'u') {
        if (deliver(lexer_->events_uescape, json_lexer_action::uescape, lexer_->on_uescape, state) ||
            (lexer_->events_uescape != 0 && lexer_->stop_at_uescape != 0)) {
          return false;
        }
      }
      ++p_;
      return true;
    }
    p_ = skip_string_content(p_, end_);
    if (p_ == end_) {
      return false;
    }
    switch (*p_) {
      case '"':
        return quote(state);
      case '\\':
        ++state->escape_count;
        lexer_->after_backslash = 1;
        ++p_;
        return true;
      default:
        return raise(json_lexer_error::weird_whitespace, state);
    }
  }

  bool quote(json_lexer_state* state)
  {
    lexer_->value_allowed = 0;
    switch (state->type) {
      case json_lexer_type::string:
      case json_lexer_type::hkey: {
        const int enabled = state->type == json_lexer_type::string ? lexer_->events_string : lexer_->events_key;
        if (!pop(enabled, state)) {
          return false;
        }
        ++p_;
        return true;
      }
      case json_lexer_type::list:
        ++state->child_count;
        lexer_->expected_char = ',';
        lexer_->last_token = 0;
        return push_string(state, json_lexer_type::string);
      case json_lexer_type::object:
        if (state->child_count % 2 == 1) {
          ++state->child_count;
          if (lexer_->last_token != ':') {
            return raise(json_lexer_error::missing_token, state);
          }
          lexer_->expected_char = ',';
          lexer_->last_token = 0;
          return push_string(state, json_lexer_type::string);
        }
        ++state->child_count;
        if (lexer_->expected_char != '"') {
          return raise(json_lexer_error::stray_token, state);
        }
        lexer_->expected_char = ':';
        lexer_->last_token = 0;
        return push_string(state, json_lexer_type::hkey);
      default:
        return raise(json_lexer_error::string_outside_container, state);
    }
  }

  bool special_byte(json_lexer_state* state)
  {
    const std::uint32_t flags = state->value_flags;
    if (flags == integer_signed || flags == integer_unsigned) {
      const unsigned char* q = p_;
      std::uint64_t value = state->child_count;
      while (q < end_ && cc::is_digit(*q)) {
        value = value * 10 + static_cast<std::uint64_t>(*q - '0');
        ++q;
      }
      state->child_count = value;
      p_ = q;
      return p_ < end_ && number_byte(state);
    }
    const unsigned char c = *p_;
    if (flags == json_special_dash) {
      if (!cc::is_digit(c)) {
        return raise(json_lexer_error::invalid_number, state);
      }
      if (c == '0') {
        state->value_flags = zero_signed;
      } else {
        state->value_flags = integer_signed;
        state->child_count = static_cast<std::uint64_t>(c - '0');
      }
      ++p_;
      return true;
    }
    if (flags == zero_unsigned) {
      if (cc::is_digit(c)) {
        return raise(json_lexer_error::invalid_number, state);
      }
      state->value_flags = integer_unsigned;
      return number_byte(state);
    }
    if ((flags & any_number) != 0) {
      return number_byte(state);
    }
    if (cc::special_ending[c] != 0) {
      return end_special(state);
    }
    ++state->escape_count;
    static constexpr std::string_view literal_true{ "true," };
    static constexpr std::string_view literal_false{ "false," };
    static constexpr std::string_view literal_null{ "null," };
    const std::string_view literal = (flags & json_special_true) != 0    ? literal_true
                                     : (flags & json_special_false) != 0 ? literal_false
                                                                         : literal_null;
    const std::uint64_t offset = here() - state->begin_pos;
    if (offset >= literal.size() || static_cast<unsigned char>(literal[offset]) != c) {
      return raise(json_lexer_error::special_expected, state);
    }
    ++p_;
    return true;
  }

  // A byte of a number after its first digit (or after "-0" or "0").
  bool number_byte(json_lexer_state* state)
  {
    const unsigned char c = *p_;
    switch (c) {
      case '+':
      case '-':
        if (lexer_->last_token != 'e') {
          return raise(json_lexer_error::invalid_number, state);
        }
        lexer_->last_token = '-';
        break;
      case '.':
        if ((state->value_flags & json_special_float) != 0) {
          return raise(json_lexer_error::invalid_number, state);
        }
        state->value_flags |= json_special_float;
        lexer_->last_token = '.';
        break;
      case 'e':
      case 'E':
        if ((state->value_flags & json_special_exponent) != 0) {
          return raise(json_lexer_error::invalid_number, state);
        }
        state->value_flags |= json_special_exponent;
        lexer_->last_token = 'e';
        break;
      default:
        if (cc::is_digit(c)) {
          while (p_ < end_ && cc::is_digit(*p_)) {
            ++p_;
          }
          lexer_->last_token = '1';
          return true;
        }
        if (cc::special_ending[c] != 0) {
          return end_special(state);
        }
        return raise(json_lexer_error::invalid_number, state);
    }
    ++p_;
    return true;
  }

  // The current byte ends the special; it is not part of it.
  bool end_special(json_lexer_state* state)
  {
    lexer_->value_allowed = 0;
    const std::uint32_t flags = state->value_flags;
    if (flags == integer_signed || flags == integer_unsigned) {
      // accepted as it is
    } else if (flags == zero_unsigned || flags == zero_signed) {
      state->value_flags = integer_unsigned;
    } else if (flags == json_special_dash) {
      return raise(json_lexer_error::invalid_number, state);
    } else if ((flags & any_number) != 0) {
      if (lexer_->last_token != '1') {
        return raise(json_lexer_error::invalid_number, state);
      }
    } else {
      const std::uint32_t letters = (flags & json_special_false) != 0 ? 5 : 4;
      if (state->escape_count != letters) {
        return raise(json_lexer_error::special_incomplete, state);
      }
      if ((flags & json_special_true) != 0) {
        state->child_count = 1;
      }
    }
    if (!pop(lexer_->events_special, state)) {
      return false;
    }
    lexer_->expected_char = ',';
    lexer_->last_token = 0;
    const unsigned char c = *p_;
    if (cc::whitespace[c] != 0) {
      ++p_;
      return true;
    }
    if (c == '"' || c == '\\') {
      return raise(json_lexer_error::special_expected, &lexer_->stack[lexer_->level]);
    }
    return true;
  }

  bool start_special(json_lexer_state* state, unsigned char c)
  {
    if (state->type == json_lexer_type::object && state->child_count % 2 == 0) {
      return raise(json_lexer_error::hkey_expected, state);
    }
    ++state->child_count;
    if (lexer_->value_allowed == 0) {
      return raise(json_lexer_error::cant_insert, state);
    }
    json_lexer_state* child = begin_push(state, json_lexer_type::special);
    if (child == nullptr) {
      return false;
    }
    switch (c) {
      case '-':
        child->value_flags = json_special_dash;
        break;
      case '0':
        child->value_flags = zero_unsigned;
        break;
      case 't':
        child->value_flags = json_special_true;
        break;
      case 'f':
        child->value_flags = json_special_false;
        break;
      case 'n':
        child->value_flags = json_special_null;
        break;
      default:
        child->value_flags = integer_unsigned;
        break;
    }
    child->escape_count = 1;
    if (c >= '1' && c <= '9') {
      child->child_count = static_cast<std::uint64_t>(c - '0');
      lexer_->last_token = '1';
    } else {
      lexer_->last_token = '-';
    }
    if (!announce_push(lexer_->events_special, child)) {
      return false;
    }
    ++p_;
    return true;
  }

  bool open_container(json_lexer_state* state, json_lexer_type type)
  {
    if (lexer_->value_allowed == 0) {
      return raise(json_lexer_error::cant_insert, state);
    }
    if (state->type == json_lexer_type::object && state->child_count % 2 == 0) {
      return raise(json_lexer_error::hkey_expected, state);
    }
    ++state->child_count;
    json_lexer_state* child = begin_push(state, type);
    if (child == nullptr) {
      return false;
    }
    lexer_->value_allowed = 1;
    if (type == json_lexer_type::object) {
      lexer_->expected_char = '"';
    }
    lexer_->last_token = 0;
    if (!announce_push(type == json_lexer_type::object ? lexer_->events_object : lexer_->events_list, child)) {
      return false;
    }
    ++p_;
    return true;
  }

  // The checks come before anything changes, so that a closing bracket at level 0 never leaves
  // the stack.
  bool close_container(json_lexer_state* state, json_lexer_type type)
  {
    if (lexer_->last_token == ',' && lexer_->accept_trailing_comma == 0) {
      return raise(json_lexer_error::trailing_comma, state);
    }
    if (state->type != type) {
      return raise(json_lexer_error::bracket_mismatch, state);
    }
    if (type == json_lexer_type::object && state->child_count % 2 == 1) {
      return raise(json_lexer_error::value_expected, state);
    }
    lexer_->value_allowed = 0;
    lexer_->expected_char = ',';
    lexer_->last_token = 0;
    if (!pop(type == json_lexer_type::object ? lexer_->events_object : lexer_->events_list, state)) {
      return false;
    }
    ++p_;
    return true;
  }

  bool structural_byte(json_lexer_state* state)
  {
    const unsigned char c = *p_;
    if (cc::whitespace[c] != 0) {
      do {
        ++p_;
      } while (p_ < end_ && cc::whitespace[*p_] != 0);
      return true;
    }
    switch (c) {
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
      case 't':
      case 'f':
      case 'n':
        return start_special(state, c);
      case '"':
        return quote(state);
      case '\\':
        return raise(json_lexer_error::escape_outside_string, state);
      case ',':
        if (lexer_->expected_char != ',') {
          return raise(json_lexer_error::stray_token, state);
        }
        if (state->type != json_lexer_type::object) {
          lexer_->value_allowed = 1;
        }
        lexer_->expected_char = '"';
        lexer_->last_token = ',';
        ++p_;
        return true;
      case ':':
        if (lexer_->expected_char != ':') {
          return raise(json_lexer_error::stray_token, state);
        }
        lexer_->expected_char = '"';
        lexer_->last_token = ':';
        lexer_->value_allowed = 1;
        ++p_;
        return true;
      case '[':
        return open_container(state, json_lexer_type::list);
      case '{':
        return open_container(state, json_lexer_type::object);
      case ']':
        return close_container(state, json_lexer_type::list);
      case '}':
        return close_container(state, json_lexer_type::object);
      default:
        if (c == 0) {
          return raise(json_lexer_error::found_null_byte, state);
        }
        if (c < 0x20) {
          return raise(json_lexer_error::weird_whitespace, state);
        }
        return raise(json_lexer_error::special_expected, state);
    }
  }

  json_lexer* lexer_;
  const unsigned char* start_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::uint64_t pos0_;
};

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
  feeder{ lexer, bytes, length }.run();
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

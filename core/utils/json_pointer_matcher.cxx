/*
 * Compiles path expressions into component arrays and matches them against the position of a
 * streaming JSON lexer. json_pointer_new splits and decodes an expression once; component 0 is the
 * root, so component n is compared with the key or index found under a parent at level n. For
 * several pointers at once, the match state in the lexer keeps one candidate row per level: each
 * step down filters the parent's row into its own, so a pointer that failed higher up is not
 * compared again. json_pointer_path_match needs no such rows and judges a single step from the
 * parent and child states.
 */
#include "core/utils/json_pointer_matcher.hxx"

#include "core/utils/json_character_classes.hxx"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace tarnwick::core::utils::json {
namespace {
namespace cc = character_classes;

// Also accepts a half-built pointer: calloc leaves unset members null, and free ignores null.
// Component texts point into the storage, so they end with it.
void
free_pointer(json_pointer* pointer)
{
  if (pointer == nullptr) {
    return;
  }
  std::free(pointer->components);
  std::free(pointer->storage);
  std::free(pointer->expression);
  std::free(pointer);
}

bool
all_digits(const char* begin, const char* end)
{
  for (const char* p = begin; p < end; ++p) {
    if (!cc::is_digit(static_cast<unsigned char>(*p))) {
      return false;
    }
  }
  // An empty piece is not a number and so becomes a string component.
  return begin < end;
}

// Fills `component` from the piece [begin, end) of the storage, decoding it in place. False for a
// "%" without two hexadecimal digits after it in the piece.
bool
read_component(char* begin, char* end, json_pointer_component& component)
{
  component.text = begin;
  // Only a piece that is exactly "^" is the wildcard; "^a" is an ordinary name.
  if (end - begin == 1 && *begin == '^') {
    component.kind = json_pointer_component_kind::wildcard;
    component.length = 1;
    return true;
  }
  if (all_digits(begin, end)) {
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t index = 0;
    // Stopping once the index passes the 32-bit maximum keeps the 64-bit sum from overflowing,
    // however many digits follow. "4294967296" is stored as 4294967295. The digits stay available
    // as text, for an object key "007" must match literally although its index is 7.
    for (const char* p = begin; p < end && index <= most; ++p) {
      index = index * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    component.kind = json_pointer_component_kind::numeric;
    component.index = index > most ? most : static_cast<std::uint32_t>(index);
    component.length = static_cast<std::size_t>(end - begin);
    return true;
  }
  component.kind = json_pointer_component_kind::string;
  // Three bytes shrink to one or a byte is copied, so the write position never passes the read
  // position and decoding in place is possible.
  char* out = begin;
  for (const char* p = begin; p < end; ++p) {
    if (*p != '%') {
      *out++ = *p;
      continue;
    }
    // Both digits must lie inside the piece: for "%41" the distance to the end is 3, for a cut-off
    // "%4" it is 2 and the piece is refused.
    const int high = end - p > 2 ? cc::hex_value(static_cast<unsigned char>(p[1])) : -1;
    const int low = end - p > 2 ? cc::hex_value(static_cast<unsigned char>(p[2])) : -1;
    if (high < 0 || low < 0) {
      return false;
    }
    *out++ = static_cast<char>((high << 4) | low);
    p += 2;
  }
  // The name ends at the first decoded zero byte: "a%00b" gets length 1.
  component.length = static_cast<std::size_t>(std::find(begin, out, '\0') - begin);
  *out = '\0';
  return true;
}

bool
same_text(const json_pointer_component& component, const char* key, std::size_t key_length)
{
  return component.length == key_length && (key_length == 0 || std::memcmp(component.text, key, key_length) == 0);
}

// A row has one slot per pointer and one for the closing 0; with 3 pointers, level 2 starts at
// entry 8.
std::uint32_t*
candidates_at(const json_lexer* lexer, std::uint32_t level)
{
  return lexer->match_tables + static_cast<std::size_t>(level) * (lexer->pointer_count + 1);
}
} // namespace

// The caller owns the result and releases it with json_pointer_destroy. The error is written only
// on failure, when null is returned. "/a/b" gives three components: the root, "a" and "b".
json_pointer*
json_pointer_new(const char* expression, json_lexer_error* error)
{
  if (expression == nullptr || expression[0] != '/') {
    *error = json_lexer_error::jpr_noroot;
    return nullptr;
  }
  const std::size_t length = std::strlen(expression);
  for (std::size_t i = 1; i + 1 < length; ++i) {
    if (expression[i] == '/' && expression[i + 1] == '/') {
      *error = json_lexer_error::jpr_dupslash;
      return nullptr;
    }
  }
  // One piece per "/" after the first, and one more unless the rest is empty or ends in "/".
  const char* rest = expression + 1;
  const std::size_t rest_length = length - 1;
  std::size_t pieces = static_cast<std::size_t>(std::count(rest, rest + rest_length, '/'));
  if (rest_length > 0 && rest[rest_length - 1] != '/') {
    ++pieces;
  }

  auto* pointer = static_cast<json_pointer*>(std::calloc(1, sizeof(json_pointer)));
  if (pointer != nullptr) {
    pointer->components = static_cast<json_pointer_component*>(std::calloc(pieces + 1, sizeof(json_pointer_component)));
    pointer->storage = static_cast<char*>(std::malloc(rest_length + 1));
    pointer->expression = static_cast<char*>(std::malloc(length + 1));
  }
  if (pointer == nullptr || pointer->components == nullptr || pointer->storage == nullptr ||
      pointer->expression == nullptr) {
    free_pointer(pointer);
    *error = json_lexer_error::enomem;
    return nullptr;
  }
  std::memcpy(pointer->expression, expression, length + 1);
  pointer->expression_length = length;
  std::memcpy(pointer->storage, rest, rest_length + 1);

  static const char empty_text[] = "";
  pointer->components[0] = json_pointer_component{ empty_text, 0, 0, json_pointer_component_kind::root };
  pointer->component_count = pieces + 1;
  char* begin = pointer->storage;
  for (std::size_t i = 1; i <= pieces; ++i) {
    char* end = begin;
    while (*end != '\0' && *end != '/') {
      ++end;
    }
    // The separator is remembered before a terminator overwrites it, since it tells whether
    // another piece follows.
    const char next = *end;
    *end = '\0';
    if (!read_component(begin, end, pointer->components[i])) {
      free_pointer(pointer);
      *error = json_lexer_error::jpr_badpath;
      return nullptr;
    }
    begin = next == '\0' ? end : end + 1;
  }
  return pointer;
}

void
json_pointer_destroy(json_pointer* pointer)
{
  free_pointer(pointer);
}

json_pointer_match_result
json_pointer_match(const json_pointer* pointer,
                   json_lexer_type parent_type,
                   std::uint32_t parent_level,
                   const char* key,
                   std::size_t key_length)
{
  // For "/a/b", with 3 components, key "a" under level 1 is possible and "b" under level 2
  // complete; level 3 lies below the path's end.
  if (parent_level >= pointer->component_count) {
    return json_pointer_match_result::nomatch;
  }
  const bool last = parent_level + 1 == pointer->component_count;
  const auto on_path = last ? json_pointer_match_result::complete : json_pointer_match_result::possible;
  if (parent_level == 0) {
    return on_path;
  }
  const json_pointer_component& component = pointer->components[parent_level];
  if (component.kind == json_pointer_component_kind::wildcard) {
    return on_path;
  }
  if (parent_type == json_lexer_type::list) {
    if (component.kind != json_pointer_component_kind::numeric) {
      return json_pointer_match_result::type_mismatch;
    }
    // For a list parent, key_length carries the zero-based element index and the key itself is not
    // read.
    return component.index == key_length ? on_path : json_pointer_match_result::nomatch;
  }
  return same_text(component, key, key_length) ? on_path : json_pointer_match_result::nomatch;
}

// Cleanup runs first, so the lexer's fields must already be null or hold earlier arrays from here.
// Only the array of pointers is copied; the pointers themselves stay the caller's and must outlive
// the matching.
void
json_pointer_match_state_init(json_lexer* lexer, json_pointer* const* pointers, std::size_t count)
{
  json_pointer_match_state_cleanup(lexer);
  if (count == 0) {
    return;
  }
  // The lexer takes the arrays only after both allocations succeed, so a throw leaks nothing and
  // leaves the state empty.
  auto list = std::make_unique<json_pointer*[]>(count);
  std::copy(pointers, pointers + count, list.get());
  // Each table lists the 1-based numbers of the pointers still possible at its level, ended by 0.
  auto tables = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(lexer->max_levels) * (count + 1));
  for (std::size_t i = 0; i < count; ++i) {
    tables[i] = static_cast<std::uint32_t>(i + 1);
  }
  lexer->pointers = list.release();
  lexer->match_tables = tables.release();
  lexer->pointer_count = count;
}

// Must be called at each level on the way down, because it reads the row that the parent's call
// left; siblings overwrite the same row. The level must stay below max_levels, the number of rows.
const json_pointer*
json_pointer_match_state(json_lexer* lexer,
                         const json_lexer_state* state,
                         const char* key,
                         std::size_t key_length,
                         json_pointer_match_result* result)
{
  *result = json_pointer_match_result::nomatch;
  if (lexer->match_tables == nullptr || state->level == 0) {
    return nullptr;
  }
  const std::uint32_t* previous = candidates_at(lexer, state->level - 1);
  std::uint32_t* current = candidates_at(lexer, state->level);
  current[0] = 0;
  const json_lexer_state& parent = lexer->stack[state->level - 1];
  if (parent.type == json_lexer_type::list) {
    key = nullptr;
    // The count already includes the current element, so the third element has index 2.
    key_length = static_cast<std::size_t>(parent.child_count - 1);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; previous[i] != 0; ++i) {
    const json_pointer* pointer = lexer->pointers[previous[i] - 1];
    switch (json_pointer_match(pointer, parent.type, parent.level, key, key_length)) {
      case json_pointer_match_result::complete:
        // Emptying the row leaves no candidates for anything nested inside the matched value. The
        // first complete pointer in row order wins, and the rest are dropped with it.
        current[0] = 0;
        *result = json_pointer_match_result::complete;
        return pointer;
      case json_pointer_match_result::possible:
        current[kept++] = previous[i];
        break;
      default:
        break;
    }
  }
  current[kept] = 0;
  if (kept > 0) {
    *result = json_pointer_match_result::possible;
  }
  return nullptr;
}

void
json_pointer_match_state_cleanup(json_lexer* lexer)
{
  delete[] lexer->pointers;
  delete[] lexer->match_tables;
  lexer->pointers = nullptr;
  lexer->match_tables = nullptr;
  lexer->pointer_count = 0;
}

// Checks only the component for the parent's level, so the caller must already have matched the
// levels above. Without a parent, or with one at level 0, the root counts as matched.
json_pointer_match_result
json_pointer_path_match(const json_pointer* pointer,
                        const json_lexer_state* parent,
                        const json_lexer_state* child,
                        const char* key,
                        std::size_t key_length)
{
  std::size_t at = 0;
  if (parent != nullptr && parent->level > 0) {
    at = parent->level;
    if (at >= pointer->component_count) {
      return json_pointer_match_result::nomatch;
    }
    const json_pointer_component& component = pointer->components[at];
    const bool any = component.kind == json_pointer_component_kind::wildcard;
    if (parent->type == json_lexer_type::object) {
      if (!any && !same_text(component, key, key_length)) {
        return json_pointer_match_result::nomatch;
      }
    } else if (parent->type == json_lexer_type::list) {
      if (!any && (component.kind != json_pointer_component_kind::numeric ||
                   static_cast<std::uint64_t>(component.index) + 1 != parent->child_count)) {
        return json_pointer_match_result::nomatch;
      }
    } else {
      return json_pointer_match_result::nomatch;
    }
  }
  if (at + 1 >= pointer->component_count) {
    return json_pointer_match_result::complete;
  }
  // The child is on the path but not at its end, so its type must suit the next component: a
  // number needs a list, a name an object, and the wildcard takes either.
  const auto next = pointer->components[at + 1].kind;
  if (child->type == json_lexer_type::list && next != json_pointer_component_kind::string) {
    return json_pointer_match_result::possible;
  }
  if (child->type == json_lexer_type::object && next != json_pointer_component_kind::numeric) {
    return json_pointer_match_result::possible;
  }
  return json_pointer_match_result::type_mismatch;
}

const char*
json_pointer_match_name(json_pointer_match_result result) noexcept
{
  switch (result) {
    case json_pointer_match_result::complete:
      return "COMPLETE";
    case json_pointer_match_result::possible:
      return "POSSIBLE";
    case json_pointer_match_result::nomatch:
      return "NOMATCH";
    case json_pointer_match_result::type_mismatch:
      return "TYPE_MISMATCH";
  }
  // Reached only for a value outside the enumerators.
  return "<UNKNOWN>";
}
} // namespace tarnwick::core::utils::json

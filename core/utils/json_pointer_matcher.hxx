#pragma once

// JSON pointers for the streaming lexer: "/results/^" names every element of the "results"
// member of the root object. A pointer is parsed once; the matcher tells at each push whether the
// new value lies on the path of one of the pointers attached to the lexer, level by level, without
// keeping any text.
//
// Components: "^" is a wildcard, an all-digit piece a numeric index (compared as text under an
// object), anything else a name in which "%XX" stands for the byte XX.

#include "core/utils/json_streaming_lexer_core.hxx"

#include <cstddef>
#include <cstdint>

namespace tarnwick::core::utils::json {
enum class json_pointer_component_kind : int
{
  string = 1,
  wildcard = 2,
  numeric = 3,
  root = 4,
};

struct json_pointer_component
{
  const char* text{ nullptr }; // into the pointer's storage
  std::uint32_t index{ 0 };    // numeric components (saturates at 2^32 - 1)
  std::size_t length{ 0 };     // of the decoded text, up to its first zero byte
  json_pointer_component_kind kind{ json_pointer_component_kind::string };
};

struct json_pointer
{
  json_pointer_component* components{ nullptr }; // components[0] is the root
  std::size_t component_count{ 0 };
  char* storage{ nullptr }; // the expression after its first "/", cut and decoded in place
  char* expression{ nullptr };
  std::size_t expression_length{ 0 };
};

enum class json_pointer_match_result : int
{
  complete = 1, // the value is the one the pointer names
  possible = 0, // the value lies on the path: deeper values may complete it
  nomatch = -1,
  type_mismatch = -2, // a name where the parent is a list
};

// A pointer, or none with `error` set to jpr_noroot, jpr_dupslash, jpr_badpath or enomem; on
// success `error` is left as it was.
[[nodiscard]] json_pointer*
json_pointer_new(const char* expression, json_lexer_error* error);

void
json_pointer_destroy(json_pointer* pointer);

// One value against one pointer. For a value inside a list, `key_length` is the value's 0-based
// index and `key` is not read.
[[nodiscard]] json_pointer_match_result
json_pointer_match(const json_pointer* pointer,
                   json_lexer_type parent_type,
                   std::uint32_t parent_level,
                   const char* key,
                   std::size_t key_length);

// Attaches the pointers (the list is copied, the pointers are not) and allocates one table of
// candidates per level. Throws std::bad_alloc.
void
json_pointer_match_state_init(json_lexer* lexer, json_pointer* const* pointers, std::size_t count);

// Called for a value just pushed at level 1 or deeper, with the key under which it sits (ignored
// inside a list): the pointer that the value completes, or none; `result` tells complete, possible
// (some pointer may still be completed deeper) or nomatch.
const json_pointer*
json_pointer_match_state(json_lexer* lexer,
                         const json_lexer_state* state,
                         const char* key,
                         std::size_t key_length,
                         json_pointer_match_result* result);

// Frees the candidate tables and the copied list; the pointers themselves stay with their owner.
void
json_pointer_match_state_cleanup(json_lexer* lexer);

// Stateless: does `child` (under `parent`, none for the root) lie on the pointer's path?
[[nodiscard]] json_pointer_match_result
json_pointer_path_match(const json_pointer* pointer,
                        const json_lexer_state* parent,
                        const json_lexer_state* child,
                        const char* key,
                        std::size_t key_length);

// "COMPLETE", "POSSIBLE", "NOMATCH", "TYPE_MISMATCH"; "<UNKNOWN>" for any other value.
[[nodiscard]] const char*
json_pointer_match_name(json_pointer_match_result result) noexcept;
} // namespace tarnwick::core::utils::json

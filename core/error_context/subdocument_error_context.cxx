/*
 * Builds a sub-document error context by splitting its facts between the key-value base and its
 * own fields.
 */
#include "core/error_context/subdocument_error_context.hxx"

#include <utility>

namespace tarnwick::core {
// The cast moves out only the key-value part of facts, so first_error_path is still intact when it
// is moved afterwards.
subdocument_error_context::subdocument_error_context(subdocument_error_facts facts)
  : key_value_error_context{ std::move(static_cast<key_value_error_facts&>(facts)) }
  , first_error_path_{ std::move(facts.first_error_path) }
  , first_error_index_{ facts.first_error_index }
  , deleted_{ facts.deleted }
{
}

subdocument_error_context::~subdocument_error_context() = default;
} // namespace tarnwick::core

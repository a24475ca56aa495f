/*
 * Converts between a plain set of facts and a key-value error context. The constructors pass six
 * of the facts to the base context and keep the document and reply fields here; facts() goes the
 * other way, collecting both parts into a new record.
 */
#include "core/error_context/key_value_error_context.hxx"

#include <utility>

namespace tarnwick::core {
// The names go into scope_ and collection_ even when they are "_default"; default_collection_
// stays false, so the accessors read these members.
key_value_error_context::key_value_error_context(key_value_error_facts&& facts)
  : base_error_context{ std::move(facts.operation_id),
                        facts.ec,
                        std::move(facts.last_dispatched_to),
                        std::move(facts.last_dispatched_from),
                        facts.retry_attempts,
                        std::move(facts.retry_reasons) }
  , id_{ std::move(facts.id) }
  , bucket_{ std::move(facts.bucket) }
  , scope_{ std::move(facts.scope) }
  , collection_{ std::move(facts.collection) }
  , opaque_{ facts.opaque }
  , status_code_{ facts.status_code }
  , cas_{ facts.cas }
  , error_map_info_{ std::move(facts.error_map_info) }
  , extended_error_info_{ std::move(facts.extended_error_info) }
{
}

// Copies every field, leaving the caller's facts intact; an id not yet written out stays deferred
// in the copy.
key_value_error_context::key_value_error_context(const key_value_error_facts& facts)
  : base_error_context{ facts.operation_id,   facts.ec,           facts.last_dispatched_to, facts.last_dispatched_from,
                        facts.retry_attempts, facts.retry_reasons }
  , id_{ facts.id }
  , bucket_{ facts.bucket }
  , scope_{ facts.scope }
  , collection_{ facts.collection }
  , opaque_{ facts.opaque }
  , status_code_{ facts.status_code }
  , cas_{ facts.cas }
  , error_map_info_{ facts.error_map_info }
  , extended_error_info_{ facts.extended_error_info }
{
}

key_value_error_context::~key_value_error_context() = default;

const std::string&
key_value_error_context::default_name() noexcept
{
  // Initialised once, on first use, even with several threads calling; contexts with the flag set
  // return references to this one string.
  static const std::string name{ "_default" };
  return name;
}

key_value_error_facts
key_value_error_context::facts() const
{
  key_value_error_facts facts{};
  // Copies the id in its kept form; going through operation_id() would force the text to be
  // written out.
  facts.operation_id = kept_operation_id();
  // Gives the current code, including one set by override_ec.
  facts.ec = ec();
  facts.last_dispatched_to = last_dispatched_to();
  facts.last_dispatched_from = last_dispatched_from();
  facts.retry_attempts = retry_attempts();
  facts.retry_reasons = retry_reasons();
  facts.id = id_;
  facts.bucket = bucket_;
  // Read through the accessors, not the members: with default_collection_ set, the names are
  // "_default" whatever scope_ and collection_ hold.
  facts.scope = scope();
  facts.collection = collection();
  facts.opaque = opaque_;
  facts.status_code = status_code_;
  facts.cas = cas_;
  facts.error_map_info = error_map_info_;
  facts.extended_error_info = extended_error_info_;
  return facts;
}
} // namespace tarnwick::core

#pragma once

// What bucket create and update share of the management service's form: the groups of settings
// both send in the same order, and the messages of a 400 reply.

#include "core/management/bucket_settings.hxx"
#include "core/management/form_body.hxx"
#include "core/utils/json.hxx"

#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::operations::management {
// historyRetentionCollectionDefault, historyRetentionBytes, historyRetentionSeconds: those set.
void
add_history_retention(core::management::form_body& form, const core::management::bucket::bucket_settings& bucket);

// flushEnabled, numVBuckets, evictionPolicy, compressionMode: those set.
void
add_flush_to_compression(core::management::form_body& form, const core::management::bucket::bucket_settings& bucket);

// durabilityMinLevel, when set.
void
add_minimum_durability(core::management::form_body& form, const core::management::bucket::bucket_settings& bucket);

// The messages of a 400 reply to a bucket create or update: the texts of its "errors" object, in
// the order of their names, joined with ". "; empty without "errors". `ec` becomes bucket_exists
// when a text holds `exists_text` (empty: never). Throws management::reply_shape_error when the
// reply or "errors" is not an object or a message is not a text.
[[nodiscard]] std::string
read_bucket_error_messages(const utils::json::value& reply, std::string_view exists_text, std::error_code& ec);
} // namespace tarnwick::core::operations::management

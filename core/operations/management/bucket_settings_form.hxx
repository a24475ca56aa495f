#pragma once

// What bucket create and update share of the management service's form: the groups of settings
// both send in the same order, and the messages of a 400 reply.

#include "core/error_codes.hxx"
#include "core/error_context/http_error_context.hxx"
#include "core/io/http_message.hxx"
#include "core/management/bucket_settings.hxx"
#include "core/management/form_body.hxx"
#include "core/management/reply_decoder.hxx"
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

// The reply to a create or an update: 200 and 202 succeed, 404 is a missing bucket, a 400 is an
// invalid argument (or, with `exists_text` in a message, an existing bucket) with its messages.
template<typename Response>
[[nodiscard]] Response
decode_bucket_form_reply(http_error_context&& ctx, const io::http_response& encoded, std::string_view exists_text)
{
  return core::management::decode_reply<Response>(
    std::move(ctx),
    encoded,
    { { 200, {} },
      { 202, {} },
      { 404, errc::make_error_code(errc::common::bucket_not_found) },
      { 400, errc::make_error_code(errc::common::invalid_argument), {}, true } },
    [exists_text](Response& response, const utils::json::value& reply) {
      response.error_message = read_bucket_error_messages(reply, exists_text, response.ctx.ec);
    });
}
} // namespace tarnwick::core::operations::management

/*
 * Builds the PATCH that changes a collection's settings and decodes its reply. The form holds the
 * settings, while a refusal worked out from the maximum expiry travels beside it in the same
 * parts.
 */
#include "core/operations/management/collection_update.hxx"

namespace tarnwick::core::operations::management {
core::management::request_parts
collection_update_request::parts() const
{
  // in key order: "history" before "maxTTL"
  core::management::form_body form{};
  add_history(form);
  add_max_expiry(form);
  // take() hands over the finished form, so it has to come after both settings have been added.
  return { std::move(segment_path{ "/pools/default/buckets/" }
                       .name(bucket_name)
                       .text("/scopes/")
                       .name(scope_name)
                       .text("/collections/")
                       .name(collection_name)),
           form.take(),
           std::nullopt,
           max_expiry_refusal() };
}

collection_update_response
collection_update_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_collection_change<collection_update_response>(
    std::move(ctx), encoded, errc::make_error_code(errc::common::invalid_argument));
}
} // namespace tarnwick::core::operations::management

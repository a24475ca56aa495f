/*
 * Decodes the reply to a collection drop through the decoder shared with the collection update,
 * but hands it unsupported_operation where the update hands it invalid_argument.
 */
#include "core/operations/management/collection_drop.hxx"

#include "core/operations/management/collection_change.hxx"

namespace tarnwick::core::operations::management {
collection_drop_response
collection_drop_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return decode_collection_change<collection_drop_response>(
    std::move(ctx), encoded, errc::make_error_code(errc::common::unsupported_operation));
}
} // namespace tarnwick::core::operations::management

/*
 * Encodes a change of expiry and reads back the document's CAS. Neither direction carries a value,
 * and encoding itself reports no error.
 */
#include "core/operations/document_touch.hxx"

#include "core/operations/document_read_parts.hxx"

namespace tarnwick::core::operations {
std::error_code
touch_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */) const
{
  encode_document_address(encoded, *this);
  encoded.body().expiry(expiry);
  return {};
}

touch_response
touch_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  return make_document_cas_response<touch_response>(std::move(ctx), encoded);
}
} // namespace tarnwick::core::operations

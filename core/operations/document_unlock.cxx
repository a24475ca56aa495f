/*
 * Encodes the release of a document lock and reads the CAS from the reply. The request's CAS
 * travels in the frame header, not in the body.
 */
#include "core/operations/document_unlock.hxx"

#include "core/operations/document_read_parts.hxx"

namespace tarnwick::core::operations {
std::error_code
unlock_request::encode_to(encoded_request_type& encoded, mcbp_context&& /* context */) const
{
  encode_document_address(encoded, *this);
  encoded.cas(cas);
  return {};
}

unlock_response
unlock_request::make_response(key_value_error_context&& ctx, const encoded_response_type& encoded) const
{
  return make_document_cas_response<unlock_response>(std::move(ctx), encoded);
}
} // namespace tarnwick::core::operations
